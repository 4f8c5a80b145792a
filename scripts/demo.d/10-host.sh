# The session gateway: a server in the background, an example agent whose
# session appears and changes state, the client's views of it and the web
# page (a screenshot in build/demo/gateway-page.png when chromium is there).
# The session directory stays for the later parts; its id is in DEMO_SESSION.

# The tour's commands read as a user types them.
case ":$PATH:" in *":$QV_BIN:"*) ;; *) export PATH="$QV_BIN:$PATH" ;; esac
host=quelvane-host
gateway_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

step "Start the session gateway in the background"
show "$host" serve --daemon --port "$gateway_port"
gateway_pid=$(head -n 1 .quelvane/host.pid)
on_exit "kill $gateway_pid 2>/dev/null"

export DEMO_SESSION=demo-$(date +%Y%m%d-%H%M%S)
demo_agent_script='event thinking
assistant I will look at the project first.
tool-use call_1 Bash {"command":"ls"}
event tool-start Bash
sleep 2500
tool-result call_1 README.md\nsrc
event tool-done exit 0
tool-use call_2 Read {"path":"README.md"}
event tool-start Read
tool-result call_2 # demo project
event tool-done
assistant Done: {prompt}
event complete'

step "Run the example agent on a prompt (it fires its events through the gateway)"
typed "qv-example --headless --session-id $DEMO_SESSION -p 'summarise the project' &"
QV_EXAMPLE_SCRIPT_TEXT=$demo_agent_script \
  qv-example --headless --session-id "$DEMO_SESSION" -p "summarise the project" &
demo_agent_pid=$!
on_exit "kill $demo_agent_pid 2>/dev/null"
for _ in $(seq 50); do
  "$host" list 2>/dev/null | grep -q tool-running && break
  sleep 0.1
done
show "$host" list

step "The agent finishes; its session goes idle"
wait "$demo_agent_pid"
show "$host" list
show "$host" status
show "$host" status "$DEMO_SESSION"
show "$host" events "$DEMO_SESSION"

step "The gateway's web page, in headless chromium"
page_shot=$QV_BIN/../tests/qv-page-shot
shot_dir=$(cd "$QV_BIN/.." && pwd)/demo
if ! command -v chromium >/dev/null 2>&1; then
  echo "skipped: chromium is not installed (scripts/deps --install)"
elif [ ! -x "$page_shot" ]; then
  echo "skipped: qv-page-shot was not built (a build with tests has it)"
else
  mkdir -p "$shot_dir"
  typed "chromium --headless http://127.0.0.1:$gateway_port/"
  "$page_shot" "http://127.0.0.1:$gateway_port/" --screenshot "$shot_dir/gateway-page.png"
  echo "screenshot: $shot_dir/gateway-page.png"
fi

step "Stop the gateway"
show "$host" stop
for _ in $(seq 50); do
  [ -e .quelvane/host.pid ] || break
  sleep 0.1
done
