#!/usr/bin/env bash
# get_canvas of an open 2,000-node canvas through the running program (the real page, signed in
# through the kit; one keep-alive MCP client) beside a floor in the same run: the kit's round trip
# through the same program from a bare page that answers with the same text. Target: p50 at most
# 2x the floor's.
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@"; fi
source "$(dirname "$0")/lib.sh"
bench_build QuillfenCanvas loomhall loomhall-standin
if [ -z "${BENCH_NO_FRONTEND_BUILD:-}" ]; then
  (cd frontend && npm ci --no-audit --no-fund --loglevel=error && npm run build >/dev/null)
fi
NODES=${BENCH_NODES:-2000}

start_signed_in
title=工具测速
canvas=$(curl -sf -X POST "$LOOM/api/projects" -H "Authorization: Bearer $TOKEN" \
  -H 'Content-Type: application/json' -d "{\"type\":\"single\",\"title\":\"$title\"}" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["canvases"][0]["id"])')
# The document as the editor saves it (its own id, nodes with position and metadata): the
# editor refuses one without a text id and goes back home, so open_canvas would only time out.
python3 - "$BENCH_TMP/doc.json" "$canvas" "$title" "$NODES" 1048576 <<'PY'
import json, random, sys
out, canvas_id, title, count, size = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
rng = random.Random(7)
kinds = ["text", "image", "video", "audio", "shot", "character", "scene", "prop"]
words = "镜头 推进 特写 黄昏 城市 雨夜 少女 回眸 霓虹 街角 慢动作 逆光 远景 人物 对白 情绪 安静 奔跑".split()
# CJK characters are three bytes each; the prompts fill the document to about the wanted size.
per_node = max(1, size // (3 * count) // 2)
nodes, connections = [], []
for i in range(count):
    kind = kinds[i % len(kinds)]
    text = "".join(rng.choice(words) for _ in range(per_node))
    metadata = {"status": "idle", "content": text} if kind == "text" else {"status": "idle", "prompt": text}
    nodes.append({"id": f"node-{i:04d}", "type": kind, "title": f"{kind} {i}",
                  "position": {"x": (i % 50) * 360, "y": (i // 50) * 280},
                  "width": 320, "height": 240, "metadata": metadata})
    if i:
        connections.append({"id": f"edge-{i:04d}", "fromNodeId": f"node-{i - 1:04d}", "toNodeId": f"node-{i:04d}"})
doc = {"id": canvas_id, "title": title, "createdAt": "2026-01-01T00:00:00.000Z",
       "updatedAt": "2026-01-01T00:00:00.000Z", "nodes": nodes, "connections": connections,
       "viewport": {"x": 0, "y": 0, "k": 0.5}, "backgroundMode": "dots", "showImageInfo": False,
       "chatSessions": [], "activeChatId": None}
with open(out, "w", encoding="utf-8") as f:
    json.dump(doc, f, ensure_ascii=False)
PY
curl -sf -X PUT "$LOOM/api/canvas/$canvas?title=$(python3 -c 'import urllib.parse,sys; print(urllib.parse.quote(sys.argv[1]))' "$title")" \
  -H "Authorization: Bearer $TOKEN" -H 'Content-Type: application/json' --data-binary @"$BENCH_TMP/doc.json" >/dev/null

# start_program NAME FRONTEND_DIR: the program with its own folders; sets NAME_PID and NAME_CARD.
start_program() {
  local name=$1 dir=$2 home="$BENCH_TMP/$1"
  mkdir -p "$home"
  APPDATA="$home/roaming" QUILLFEN_FRONTEND_DIR="$dir" LOOMHALL_BASE="$LOOM" NO_AT_BRIDGE=1 \
    XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" \
    "$BENCH_BIN"/QuillfenCanvas >"$home/app.out" 2>"$home/app.err" &
  BENCH_PIDS+=($!)
  printf -v "${name}_CARD" '%s' "$home/roaming/Quillfen/apps/canvas.json"
}
field() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1])).get(sys.argv[2], ""))' "$1" "$2" 2>/dev/null; }
# names CARD ACCOUNT: the card names that account now (read on each try, not once).
names() { test "$(field "$1" account)" = "$2"; }
# wait_for WHAT CMD...: retries CMD for up to 60 s.
wait_for() {
  local what=$1; shift
  for _ in $(seq 600); do "$@" && return 0; sleep 0.1; done
  echo "timed out: $what" >&2
  return 1
}
# mcp CARD ACCOUNT BODY: one JSON-RPC call to the program's kit.
mcp() {
  curl -s "$(field "$1" endpoint)/mcp" -H "Authorization: Bearer $(field "$1" secret)" \
    -H "X-Quillfen-Account: $2" -H 'Content-Type: application/json' --data-binary "$3"
}
call_body() { printf '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"%s","arguments":%s}}' "$1" "$2"; }

# The real page: signed in through the kit as QuillfenCoding hands it over, the canvas opened.
start_program APP "$ROOT/frontend/dist"
wait_for "the program's card" test -s "$APP_CARD"
signed_in() {
  curl -s "$(field "$APP_CARD" endpoint)/sign-in" -H "Authorization: Bearer $(field "$APP_CARD" secret)" \
    -H 'Content-Type: application/json' -d '{"token":"demo-token-10001","account":"10001"}' | grep -q '"signed-in"'
}
wait_for "the kit's sign-in" signed_in
wait_for "the page's account on the card" names "$APP_CARD" 10001
# open_canvas answers once the editor has the canvas, or asks to wait; either way get_canvas
# answers with every node once the editor has loaded them.
opened() { mcp "$APP_CARD" 10001 "$(call_body open_canvas "{\"canvasId\":\"$canvas\"}")" | grep -q '已打开\|APP_NOT_READY'; }
wait_for "open_canvas" opened
GET_BODY=$(call_body get_canvas '{}')
# get_canvas of this canvas with all its nodes.
loaded() {
  mcp "$APP_CARD" 10001 "$GET_BODY" >"$BENCH_TMP/answer.json"
  python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))["result"]
d = {} if r.get("isError") else json.loads(r["content"][0]["text"]).get("data", {})
sys.exit(0 if d.get("canvasId") == sys.argv[2] and len(d.get("nodes", [])) == int(sys.argv[3]) else 1)' \
    "$BENCH_TMP/answer.json" "$canvas" "$NODES" 2>/dev/null
}
wait_for "get_canvas of the $NODES-node canvas" loaded || { head -c 400 "$BENCH_TMP/answer.json" >&2; exit 1; }
answer_bytes=$(wc -c <"$BENCH_TMP/answer.json")

# The floor: a bare page in the same program answering get_canvas with that very result.
floor="$BENCH_TMP/floor_page"
mkdir -p "$floor"
cp "$ROOT/bench/kit_page/index.html" "$floor/index.html"
python3 -c 'import json,sys; print("export default " + json.dumps(json.load(open(sys.argv[1]))["result"]) + ";")' \
  "$BENCH_TMP/answer.json" >"$floor/answer.js"
cat >"$floor/kit.js" <<'JS'
// One get_canvas tool answered at once with a fixed result.
import result from './answer.js';
const bridge = window.__QUILLFEN__;
bridge.listen('quillfen-kit:call', ({ payload }) => {
  bridge.invoke('plugin:quillfen-kit|reply', { id: payload.id, result });
});
await bridge.invoke('plugin:quillfen-kit|register', {
  tools: [{ name: 'get_canvas', description: '画布', inputSchema: { type: 'object' } }],
});
await bridge.invoke('plugin:quillfen-kit|set_account', { account: 'bench' });
JS
start_program FLOOR "$floor"
wait_for "the floor page's account on its card" names "$FLOOR_CARD" bench
floor_bytes=$(mcp "$FLOOR_CARD" bench "$GET_BODY" | wc -c)

lua="$BENCH_TMP/get_canvas.lua"
cat >"$lua" <<'LUA'
wrk.method = "POST"
wrk.body = os.getenv("KIT_BODY")
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer " .. (os.getenv("KIT_SECRET") or "")
wrk.headers["X-Quillfen-Account"] = os.getenv("KIT_ACCOUNT") or ""
LUA
export KIT_BODY=$GET_BODY
app() { KIT_SECRET=$(field "$APP_CARD" secret) KIT_ACCOUNT=10001 wrk_rps "$(field "$APP_CARD" endpoint)/mcp" 1 -s "$lua"; }
bare() { KIT_SECRET=$(field "$FLOOR_CARD" secret) KIT_ACCOUNT=bench wrk_rps "$(field "$FLOOR_CARD" endpoint)/mcp" 1 -s "$lua"; }

# Rounds alternate program and floor, as the cores are shared.
for _ in 1 2 3; do
  read -r _ a50 a99 < <(app)
  read -r _ f50 f99 < <(bare)
  echo "$a50 $a99 $f50 $f99" >>"$BENCH_TMP/rounds"
done
a50=$(col 1) a99=$(col 2) f50=$(col 3) f99=$(col 4)
echo "get_canvas of $NODES nodes: answer $answer_bytes bytes (floor's $floor_bytes)"
printf "%-28s %10s %10s\n" "one keep-alive client" p50_ms p99_ms
printf "%-28s %10s %10s\n" "get_canvas (the page)" "$a50" "$a99"
printf "%-28s %10s %10s\n" "floor (bare page, same text)" "$f50" "$f99"
awk -v a="$a50" -v f="$f50" 'BEGIN { printf "get_canvas / floor p50: %.2fx (target at most 2.00x)\n", a / f }'
