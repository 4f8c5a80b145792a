# bash completion for the quelvane programs. One file serves all seven: it is
# installed under each program's name, so bash-completion loads it on first
# use of any of them.

# The word being completed without the quoting a user typed so far.
_quelvane_unquoted() {
    local w=$1
    case $w in
    \'*) w=${w#\'} ;;
    \"*) w=${w#\"} ;;
    *) w=${w//\\/} ;;
    esac
    printf '%s' "$w"
}

# Offers each line of standard input that starts with the current word,
# quoted for the shell, so names with blanks or quotes arrive as one word.
_quelvane_offer_lines() {
    local prefix line
    prefix=$(_quelvane_unquoted "$cur")
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        [[ $line == "$prefix"* ]] || continue
        COMPREPLY+=("$(printf '%q' "$line")")
    done
}

_quelvane_words() {
    COMPREPLY+=($(compgen -W "$1" -- "$cur"))
}

_quelvane_files() {
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    COMPREPLY+=($(compgen "${1:--f}" -- "$cur"))
}

# Live values.
_quelvane_tmux_sessions() {
    tmux list-sessions -F '#{session_name}' 2>/dev/null
}
_quelvane_project_sessions() {
    local d
    for d in .quelvane/sessions/*/; do
        [ -d "$d" ] || continue
        d=${d%/}
        printf '%s\n' "${d##*/}"
    done
}
_quelvane_images() {
    local home=${QUELVANE_HOME:-$HOME/.quelvane} f
    for f in "$home"/images/*.tar; do
        [ -f "$f" ] || continue
        f=${f##*/}
        printf '%s\n' "${f%.tar}"
    done
}
_quelvane_mcp_servers() {
    quelvane-mcp list --json 2>/dev/null | grep -o '"name":"[^"]*"' | sed 's/^"name":"//; s/"$//'
}
_quelvane_mcp_tools() {
    quelvane-mcp discover --json 2>/dev/null | grep -o "\"server\":\"$1\",\"tool\":\"[^\"]*\"" |
        sed 's/.*"tool":"//; s/"$//'
}

_quelvane_host() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    if [ "$COMP_CWORD" -eq 1 ]; then
        _quelvane_words "serve list ls status events stop message --event --register help -h --help -v --version"
        return
    fi
    case ${COMP_WORDS[1]} in
    serve)
        [ "$prev" = --port ] && return
        _quelvane_words "--port --daemon -d"
        ;;
    list | ls) _quelvane_words "--json" ;;
    status | message | --event | --register)
        [ "$COMP_CWORD" -eq 2 ] && _quelvane_offer_lines < <(_quelvane_project_sessions)
        [ "${COMP_WORDS[1]}" = status ] && _quelvane_words "--json"
        if [ "${COMP_WORDS[1]}" = --event ] && [ "$COMP_CWORD" -eq 3 ]; then
            _quelvane_words "thinking tool-start tool-done complete error idle"
        fi
        ;;
    events)
        if [ "$COMP_CWORD" -eq 2 ]; then
            _quelvane_offer_lines < <(_quelvane_project_sessions)
        else
            _quelvane_words "-f"
        fi
        ;;
    esac
}

_quelvane_compact() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    case $prev in
    -k) return ;;
    -i | -o) _quelvane_files -f; return ;;
    -d) _quelvane_files -d; return ;;
    -s) _quelvane_offer_lines < <(_quelvane_project_sessions); return ;;
    esac
    _quelvane_words "-k -i -o -s -d -h --help --version"
}

_quelvane_unshare() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} i
    COMPREPLY=()
    case $prev in
    --home | --bind | --persist) _quelvane_files -d; return ;;
    --update | --rm) _quelvane_offer_lines < <(_quelvane_images); return ;;
    esac
    # After the image everything is the command.
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
        --home | --bind | --persist | --update | --rm) ((i++)) ;;
        -*) ;;
        *) return ;;
        esac
    done
    if [[ $cur == -* ]]; then
        _quelvane_words "--home --bind --persist --no-overlay --force --verbose --list -l --update --rm --clean -h --help -v --version"
        return
    fi
    _quelvane_offer_lines < <(_quelvane_images)
    _quelvane_files -f
}

_quelvane_sdk() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    case $prev in
    -m) _quelvane_words "large medium small"; return ;;
    --provider) _quelvane_words "quelvane hosted gemini openai"; return ;;
    --cwd) _quelvane_files -d; return ;;
    -p | --prompt | --agent | --image | -r | --repo | -b | --branch | --pat | --session-id) return ;;
    esac
    _quelvane_words "--print -p --prompt -m --provider --cwd --session-id --agent --image -r --repo -b --branch --pat --tui -i -h --help -v --version"
}

_quelvane_tmux() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    if [ "$COMP_CWORD" -eq 1 ]; then
        _quelvane_words "--list --ls --list-sessions --projects --new --enter --restart --kill --peek --capture --watch --send --resume --attach --help -h --version"
        return
    fi
    if [ "$prev" = --mode ]; then
        _quelvane_words "unshare podman debian alpine"
        return
    fi
    case ${COMP_WORDS[1]} in
    --kill | --peek | --capture | --watch | --send | --resume | --attach | --restart)
        [ "$COMP_CWORD" -eq 2 ] && _quelvane_offer_lines < <(_quelvane_tmux_sessions)
        [ "${COMP_WORDS[1]}" = --restart ] && [ "$COMP_CWORD" -eq 3 ] && _quelvane_words "--mode"
        ;;
    --new | --enter)
        [ "$COMP_CWORD" -eq 3 ] && _quelvane_words "--mode unshare podman"
        ;;
    --list | --ls | --list-sessions)
        [ "$COMP_CWORD" -eq 2 ] && _quelvane_words "--json"
        ;;
    esac
}

_quelvane_mcp() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} i cmd="" at=0
    COMPREPLY=()
    case $prev in
    --config | --mcp-file) _quelvane_files -f; return ;;
    esac
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
        --config | --mcp-file) ((i++)) ;;
        -*) ;;
        *) cmd=${COMP_WORDS[i]}; at=$i; break ;;
        esac
    done
    if [ -z "$cmd" ]; then
        if [[ $cur == -* ]]; then
            _quelvane_words "--json -v --verbose --config --mcp-file -h --help --version"
        else
            _quelvane_words "list discover info call test"
        fi
        return
    fi
    case $cmd in
    call | info | test)
        if [ $((COMP_CWORD - at)) -eq 1 ]; then
            _quelvane_offer_lines < <(_quelvane_mcp_servers)
        elif [ $((COMP_CWORD - at)) -eq 2 ] && [ "$cmd" != test ]; then
            _quelvane_offer_lines < <(_quelvane_mcp_tools "${COMP_WORDS[at + 1]}")
        elif [ "$cmd" = info ]; then
            _quelvane_words "--json"
        fi
        ;;
    list | discover) _quelvane_words "--json" ;;
    esac
}

_quelvane_imessage() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    if [ "$COMP_CWORD" -eq 1 ]; then
        _quelvane_words "status chats history listen send -h --help -v --version"
        return
    fi
    case $prev in
    --session) _quelvane_offer_lines < <(_quelvane_tmux_sessions); return ;;
    --limit) return ;;
    esac
    case ${COMP_WORDS[1]} in
    chats | history) _quelvane_words "--limit" ;;
    listen) _quelvane_words "--session --resume" ;;
    esac
}

complete -F _quelvane_host quelvane-host
complete -F _quelvane_compact quelvane-compact
complete -F _quelvane_unshare quelvane-unshare
complete -F _quelvane_sdk quelvane-sdk
complete -F _quelvane_tmux quelvane-tmux
complete -F _quelvane_mcp quelvane-mcp
complete -F _quelvane_imessage quelvane-imessage
