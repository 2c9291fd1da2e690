/*
 * Builds the scripts that link a page to the host and decodes the one kind of call that arrives as
 * an address. An ordinary call goes from invoke through a '__quillfen_call' DOM event to the
 * relay, which posts it to the host's handler; the answer comes back as a '__quillfen_reply' event
 * matched by id. A call with bytes skips the relay: invokeBytes POSTs them, and ParseBodyCallUri
 * reads command and arguments back from the query. Events travel the other way, as a script from
 * EventScript that calls __emit.
 */
#include "lib/bridge_script.h"

#include <optional>

#include "lib/commands.h"

namespace quillfen::shell {

namespace {

constexpr std::string_view kBadCallUriText = "命令请求的地址无效";

// Gives -1 for anything but a hex digit, which DecodeQueryValue takes as a broken escape; 'B' and
// 'b' both give 11.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query value as URLSearchParams writes it: %XX escapes, '+' for a blank.
std::optional<std::string> DecodeQueryValue(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] != '%') {
      out += text[i];
    } else {
      // Both digits must be there: in "a%2" the '%' is at index 1 and 1 + 2 equals the size 3, so
      // the value is refused instead of read past its end.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // Works byte by byte: %3A gives 3 * 16 + 10 = 58, a colon, and %E4%B8%AD gives the three
      // UTF-8 bytes of one character.
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    }
  }
  return out;
}

}  // namespace

std::expected<BodyCall, std::string> ParseBodyCallUri(std::string_view uri) {
  size_t sep = uri.find("://");
  if (sep == std::string_view::npos) return std::unexpected(std::string(kBadCallUriText));
  std::string_view rest = uri.substr(sep + 3);
  // The fragment is cut first, so a '?' or '/' behind the '#' cannot pass for part of the path or
  // query. Without a '#', find gives npos and substr keeps everything.
  rest = rest.substr(0, rest.find('#'));
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::unexpected(std::string(kBadCallUriText));
  size_t q = rest.find('?', slash);
  std::string_view path = rest.substr(slash, q == std::string_view::npos ? q : q - slash);
  if (path != kBodyCallPath || q == std::string_view::npos)
    return std::unexpected(std::string(kBadCallUriText));
  std::optional<std::string> command, args;
  std::string_view query = rest.substr(q + 1);
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    // The + 1 takes the '&' along; the last pair has none, so min keeps the count within the text.
    // A single trailing '&' just ends the loop, while an empty pair between two '&' has an empty
    // key and is refused below.
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    size_t eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    // A name without '=' gets an empty value, so a bare "cmd" ends in the refusal for a missing
    // command name.
    auto value = DecodeQueryValue(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (!value) return std::unexpected(std::string(kBadCallUriText));
    // Each name once: a second one would leave which of them counts to the reader.
    std::optional<std::string>* slot = key == "cmd" ? &command : key == "args" ? &args : nullptr;
    if (!slot || *slot) return std::unexpected(std::string(kBadCallUriText));
    *slot = std::move(*value);
  }
  // Checked only once the whole query is read, because args may come before cmd.
  if (!command || command->empty()) return std::unexpected(std::string("命令消息缺少命令名"));
  // Absent args become null, which Dispatcher::Invoke takes as no arguments. An empty "args=" is
  // different: it goes to the parser and is refused as invalid JSON.
  if (!args) return BodyCall{std::move(*command), nullptr};
  auto parsed = ParsePageJson(*args);
  if (!parsed) return std::unexpected(parsed.error());
  return BodyCall{std::move(*command), std::move(*parsed)};
}

// A second run in the same window returns at once, so the ids and pending calls of the first stay
// in use. A reply takes its promise out of the map, so a repeated or unknown id is ignored. A good
// reply's value is JSON text inside JSON, hence the second parse. __emit walks a copy of the set,
// so a handler may unsubscribe while it runs, and one that throws does not stop the rest.
std::string_view BridgePageScript() {
  return R"JS((() => {
  if (window.__QUILLFEN__) return;
  let next = 0;
  const pending = new Map();
  // Taken now, before any page script could replace it.
  const post = window.fetch.bind(window);
  const failure = (err) => String(err && err.message !== undefined ? err.message : err);
  const listeners = new Map();
  document.addEventListener('__quillfen_reply', (e) => {
    if (typeof e.detail !== 'string') return;
    let m;
    try { m = JSON.parse(e.detail); } catch (_) { return; }
    const p = pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    if (!m.ok) { p.reject(m.value); return; }
    try { p.resolve(JSON.parse(m.value)); } catch (_) { p.reject('命令答复不是合法的 JSON'); }
  });
  const api = {
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const id = ++next;
        pending.set(id, { resolve, reject });
        const detail = JSON.stringify({ id, cmd: String(cmd), args: args === undefined ? null : args });
        document.dispatchEvent(new CustomEvent('__quillfen_call', { detail }));
      });
    },
    // The bytes (a Blob or buffer) go as the body of a POST to the program, never as text.
    async invokeBytes(cmd, args, bytes) {
      const query = new URLSearchParams({
        cmd: String(cmd), args: JSON.stringify(args === undefined ? null : args) });
      let res, text, own = null;
      try {
        // As a buffer: this WebKit crashes handing a Blob body to the program.
        if (bytes instanceof Blob) own = await bytes.arrayBuffer();
        res = await post(new URL('/__quillfen__/call?' + query, location.href).href,
            { method: 'POST', body: own || bytes, cache: 'no-store',
              headers: { 'Quillfen-Call': '1' } });
        text = await res.text();
      } catch (err) { throw failure(err); } finally {
        // Sent: its memory goes now, not when the collector comes round. Piece after piece
        // would otherwise pile up to the size of the whole file.
        if (own && typeof own.transfer === 'function') own.transfer(0);
      }
      if (!res.ok) throw text;
      try { return JSON.parse(text); } catch (_) { throw '命令答复不是合法的 JSON'; }
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return () => { const s = listeners.get(event); if (s) s.delete(handler); };
    },
    __emit(event, payload) {
      const s = listeners.get(event);
      if (!s) return;
      for (const h of [...s]) {
        try { h({ event, payload }); } catch (err) { console.error(err); }
      }
    },
  };
  Object.defineProperty(window, '__QUILLFEN__', { value: Object.freeze(api) });
})();)JS";
}

// The search starts at the clicked element, or at the parent of a clicked text node, and climbs to
// the nearest link, so a click on an image inside a link counts. preventDefault comes after all
// the checks: a link that fails one keeps its normal behaviour.
std::string_view ExternalLinkScript() {
  // On the window in the bubbling phase, so a click the page handled itself arrives marked.
  return R"JS((() => {
  const schemes = new Set(['http:', 'https:', 'mailto:', 'tel:']);
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const start = e.target instanceof Element ? e.target : e.target && e.target.parentElement;
    const link = start && start.closest('a[href]');
    if (!link || typeof link.href !== 'string' || link.href === '') return;
    if (link.target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    let url;
    try { url = new URL(link.href); } catch (_) { return; }
    if (!schemes.has(url.protocol)) return;
    e.preventDefault();
    window.__QUILLFEN__.invoke('plugin:opener|open_url', { url: url.href })
        .catch((err) => console.error(err));
  });
})();)JS";
}

// Does nothing where the host's handler is absent. The message is passed on unchanged and parsed
// only for its id, which the answer has to carry back for the page to find its promise.
std::string_view BridgeRelayScript() {
  return R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.quillfen;
  if (!handler) return;
  document.addEventListener('__quillfen_call', (e) => {
    const text = e.detail;
    if (typeof text !== 'string') return;
    let id;
    try { id = JSON.parse(text).id; } catch (_) { return; }
    const answer = (ok, value) => document.dispatchEvent(
        new CustomEvent('__quillfen_reply', { detail: JSON.stringify({ id, ok, value }) }));
    handler.postMessage(text).then(
        (value) => answer(true, value),
        (err) => answer(false, String(err && err.message !== undefined ? err.message : err)));
  });
})();)JS";
}

// The replace handler matters: with the default one, dump throws on invalid UTF-8. The other
// arguments keep the text on one line and leave non-ASCII characters unescaped.
std::string DumpForPage(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string DumpForPage(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The payload is dumped twice: {"a":1} becomes that text, then the string literal "{\"a\":1}",
// which JSON.parse turns back into the object. The leading && makes the script do nothing in a
// page without the bridge.
std::string EventScript(std::string_view event, const nlohmann::json& payload) {
  // Read as JSON, not as a script's object literal: there a member "__proto__" (an agent's
  // argument, say) would replace the object's prototype instead of being a member.
  return "window.__QUILLFEN__ && window.__QUILLFEN__.__emit(" +
         DumpForPage(nlohmann::json(std::string(event))) + ", JSON.parse(" +
         DumpForPage(nlohmann::json(DumpForPage(payload))) + "));";
}

}  // namespace quillfen::shell
