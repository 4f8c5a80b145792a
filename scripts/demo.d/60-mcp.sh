# quelvane-mcp: a real MCP server from npm (the filesystem server, on a
# folder of the tour) reached through mcp-cli, here the MCP test client on
# the MCP SDK. The tools as people and as the agent see them, and one call.
# The part has a folder of its own as working directory and home, so nothing
# is written into the user's home.

step "quelvane-mcp: the tools of a real MCP server, and a call"
if ! command -v node >/dev/null 2>&1; then
  echo "(skipped: node is not installed; scripts/deps installs it)"
  return 0
fi
if ! "$root/testing/mcp_client/setup" >/dev/null; then
  echo "(skipped: the MCP server packages could not be installed; see testing/mcp_client/setup)"
  return 0
fi

mcp_demo=$DEMO_DIR/mcp-demo
mkdir -p "$mcp_demo/home/.quelvane/bin" "$mcp_demo/project/.quelvane" "$mcp_demo/shared"
ln -s "$root/testing/mcp_client/mcp-cli.mjs" "$mcp_demo/home/.quelvane/bin/mcp-cli"
printf 'Notes of the tour.\nThe filesystem server reads them.\n' >"$mcp_demo/shared/notes.txt"
mcp_modules=$root/testing/mcp_client/node_modules/@modelcontextprotocol
cat >"$mcp_demo/project/.quelvane/quelvane-env.txt" <<CONF
MCP_SERVER=files:node:$mcp_modules/server-filesystem/dist/index.js,$mcp_demo/shared
MCP_DENY=files:write_*,edit_*,move_*
CONF
(
  export HOME=$mcp_demo/home
  cd "$mcp_demo/project"
  show quelvane-mcp list
  show quelvane-mcp discover
  printf '\033[36m$ %s\033[0m\n' "quelvane-mcp discover --json | jq '.[] | select(.tool == \"read_text_file\")'"
  quelvane-mcp discover --json | jq '.[] | select(.tool == "read_text_file")'
  # The input in single quotes, as it is typed.
  call() {
    printf '\033[36m$ quelvane-mcp call %s %s %s\033[0m\n' "$1" "$2" "'$3'"
    quelvane-mcp call "$@"
  }
  call files read_text_file "{\"path\":\"$mcp_demo/shared/notes.txt\"}"
  status=0
  call files write_file "{\"path\":\"$mcp_demo/shared/x\",\"content\":\"x\"}" || status=$?
  echo "exit status: $status"
)
