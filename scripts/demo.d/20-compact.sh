# shellcheck shell=bash
# quelvane-compact: shorten the example agent's session conversation in place
# and show the before/after snapshots it keeps. Without a session from an
# earlier part, a small one is written here.

step "quelvane-compact: keep the last messages of a session, tool calls with their results"

compact_session=${DEMO_SESSION:-}
if [ -z "$compact_session" ] || [ ! -f ".quelvane/sessions/$compact_session/conversation.json" ]; then
  compact_session=demo-compact
  mkdir -p ".quelvane/sessions/$compact_session"
  cat >".quelvane/sessions/$compact_session/conversation.json" <<'JSON'
{
  "id": "demo-compact",
  "messages": [
    {"role": "user", "content": "List the files, then count the lines of README.md"},
    {"role": "tool_use", "tool_id": "t1", "tool_name": "Bash", "tool_input": "{\"command\":\"ls\"}"},
    {"role": "tool_result", "tool_id": "t1", "content": "README.md\nsrc\n", "is_error": false},
    {"role": "tool_use", "tool_id": "t2", "tool_name": "Bash", "tool_input": "{\"command\":\"wc -l README.md\"}"},
    {"role": "tool_result", "tool_id": "t2", "content": "42 README.md\n", "is_error": false},
    {"role": "assistant", "content": "Two entries; README.md has 42 lines."},
    {"role": "user", "content": "Merci ! Résume en une phrase."},
    {"role": "assistant", "content": "Deux entrées, et README.md compte 42 lignes."}
  ]
}
JSON
fi
compact_conv=.quelvane/sessions/$compact_session/conversation.json
compact_count=$(jq '.messages | length' "$compact_conv")
compact_keep=$((compact_count > 2 ? compact_count / 2 : 1))

show jq -c '.messages[] | {role, tool_id}' "$compact_conv"
show "$QV_BIN/quelvane-compact" -k "$compact_keep" -s "$compact_session"
show jq -c '.messages[] | {role, tool_id}' "$compact_conv"
if [ -d ".quelvane/sessions/$compact_session/compact" ]; then
  show ls -l ".quelvane/sessions/$compact_session/compact"
  show jq '.messages | length' ".quelvane/sessions/$compact_session/compact/001-before.json" \
    ".quelvane/sessions/$compact_session/compact/001-after.json"
fi
