# quelvane-sdk in print mode: the example agent plays `qv` (a link named qv
# in a folder first on PATH), works on a prompt made of a file on standard
# input and -p, and the runner prints the messages it writes: the answers on
# standard output, tool calls, results and errors in colour on standard
# error.
step "quelvane-sdk: the agent headless, its messages printed"
case ":$PATH:" in *":$QV_BIN:"*) ;; *) export PATH="$QV_BIN:$PATH" ;; esac
sdk_bin=$DEMO_DIR/sdk-bin
mkdir -p "$sdk_bin"
ln -sf "$QV_BIN/qv-example" "$sdk_bin/qv"
printf 'int main(void) {\n    return 0; // TODO: say hello\n}\n' >main.c
sdk_script='assistant Let me look for the TODOs first.
tool-use call_1 Bash {"command":"grep -n TODO *.c"}
sleep 400
tool-result call_1 main.c:2:    return 0; // TODO: say hello
tool-use call_2 Read {"path":"notes.txt"}
tool-error call_2 notes.txt: no such file
sleep 300
assistant One TODO in main.c, line 2: the program should say hello.'
typed "quelvane-sdk --print -m large -p 'find the TODOs' < main.c"
status=0
PATH="$sdk_bin:$PATH" QV_EXAMPLE_SCRIPT_TEXT=$sdk_script \
  quelvane-sdk --print -m large -p 'find the TODOs' <main.c || status=$?
echo "exit status: $status"
