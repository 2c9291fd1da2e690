#!/usr/bin/env python3
"""Writes a canvas document like the editor saves: N nodes (text, image, video, generation
settings, storyboard cards) with prompts and positions, connections between neighbours, padded
with prompt text to about the given size. Usage: canvas_doc.py OUT [NODES] [BYTES]"""
import json
import random
import sys

out = sys.argv[1]
nodes_wanted = int(sys.argv[2]) if len(sys.argv) > 2 else 500
size_wanted = int(sys.argv[3]) if len(sys.argv) > 3 else 1 << 20
rng = random.Random(7)
kinds = ["text", "image", "video", "audio", "generation", "shot", "character", "scene", "prop"]
words = "镜头 推进 特写 黄昏 城市 雨夜 少女 回眸 霓虹 街角 慢动作 逆光 远景 人物 对白 情绪 安静 奔跑".split()


def prompt(n):
    return "".join(rng.choice(words) for _ in range(n))


doc = {
    "title": "基准画布",
    "viewport": {"x": -320.5, "y": 118.0, "zoom": 0.85},
    "backgroundMode": "dots",
    "showImageInfo": True,
    "directorMode": False,
    "generationDefaults": {"model": "image-default", "ratio": "16:9", "n": 1},
    "nodes": [],
    "connections": [],
}
for i in range(nodes_wanted):
    kind = kinds[i % len(kinds)]
    doc["nodes"].append({
        "id": f"node-{i:04d}",
        "type": kind,
        "x": rng.randint(-20000, 20000),
        "y": rng.randint(-20000, 20000),
        "width": 320,
        "height": 240,
        "data": {
            "title": f"{kind} {i}",
            "prompt": prompt(20),
            "src": f"file:{rng.getrandbits(128):032x}" if kind in ("image", "video", "audio") else "",
            "params": {"seed": rng.getrandbits(31), "steps": 30, "guidance": 7.5},
        },
    })
    if i:
        doc["connections"].append({"id": f"edge-{i:04d}", "from": f"node-{i - 1:04d}", "to": f"node-{i:04d}"})

# Pad every node's prompt evenly until the document reaches the wanted size.
text = json.dumps(doc, ensure_ascii=False)
missing = size_wanted - len(text.encode())
if missing > 0:
    per_node = missing // (3 * nodes_wanted)  # CJK characters are three bytes each
    for node in doc["nodes"]:
        node["data"]["prompt"] += prompt(per_node // 2)
    text = json.dumps(doc, ensure_ascii=False)
with open(out, "w", encoding="utf-8") as f:
    f.write(text)
print(len(text.encode()), len(doc["nodes"]))
