#!/usr/bin/python3
"""Writes a conversation file of about the given size: user and assistant
turns and tool calls with long tool outputs, full of escapes (quotes,
backslashes, line feeds, tabs, control bytes) and multi-byte text.

usage: gen_conversation.py BYTES OUT [SEED]
"""
import json
import random
import sys

target = int(sys.argv[1])
out_path = sys.argv[2]
rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 7)

words = ["build", "the", "compactor", "ĉapelo", "naïve", "日本語の", "テキスト", "🙂", "→",
         "\"quoted\"", "back\\slash", "tab\there", "ctl\x01", "{brace", "}", "[x]", "ok"]

def text(n):
    return " ".join(rng.choice(words) for _ in range(n))

def tool_output(n_lines):
    return "\n".join("%5d  %s" % (i, text(8)) for i in range(n_lines))

with open(out_path, "w", encoding="utf-8") as f:
    f.write('{\n  "id": "bench",\n  "created": "2026-02-14T06:56:00Z",\n  "cwd": "/work",\n  "messages": [\n')
    size, i, first = 0, 0, True
    while size < target:
        turn = []
        turn.append({"role": "user", "content": text(rng.randint(5, 60))})
        for _ in range(rng.randint(0, 3)):
            tid = "toolu_%06d" % i
            i += 1
            turn.append({"role": "tool_use", "tool_id": tid, "tool_name": rng.choice(["Bash", "Read", "Edit"]),
                         "tool_input": json.dumps({"command": text(6)}, ensure_ascii=False)})
            turn.append({"role": "tool_result", "tool_id": tid, "content": tool_output(rng.randint(5, 400)),
                         "is_error": rng.random() < 0.1})
        turn.append({"role": "assistant", "content": text(rng.randint(20, 200))})
        for m in turn:
            piece = ("" if first else ",\n") + "    " + json.dumps(m, ensure_ascii=False)
            first = False
            f.write(piece)
            size += len(piece.encode("utf-8"))
    f.write("\n  ]\n}\n")
