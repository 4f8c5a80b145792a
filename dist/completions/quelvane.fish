# fish completion for the quelvane programs. One file serves all seven: it is
# installed under each program's name, and loading it twice is harmless.

function __quelvane_tmux_sessions
    tmux list-sessions -F '#{session_name}' 2>/dev/null
end

function __quelvane_project_sessions
    for d in .quelvane/sessions/*/
        basename $d
    end
end

function __quelvane_images
    set -l home $QUELVANE_HOME
    test -n "$home"; or set home $HOME/.quelvane
    for f in $home/images/*.tar
        basename $f .tar
    end
end

function __quelvane_mcp_servers
    quelvane-mcp list --json 2>/dev/null | string match -ra '"name":"[^"]*"' | string replace -r '^"name":"(.*)"$' '$1'
end

function __quelvane_mcp_tools
    set -l server (commandline -opc)[3]
    quelvane-mcp discover --json 2>/dev/null | string match -ra '"server":"[^"]*","tool":"[^"]*"' |
        string replace -r '^"server":"([^"]*)","tool":"([^"]*)"$' '$1 $2' |
        string match -r "^$server .*" | string replace -r '^[^ ]* ' ''
end

# The number of words on the line before the one being completed.
function __quelvane_nwords
    count (commandline -opc)
end

# quelvane-host
set -l host_cmds serve list ls status events stop message --event --register help
complete -c quelvane-host -f
complete -c quelvane-host -n "not __fish_seen_subcommand_from $host_cmds" -a "serve list ls status events stop message help"
complete -c quelvane-host -n "not __fish_seen_subcommand_from $host_cmds" -l event -d 'fire a live event'
complete -c quelvane-host -n "not __fish_seen_subcommand_from $host_cmds" -l register -d 'name a session'
complete -c quelvane-host -n "not __fish_seen_subcommand_from $host_cmds" -s h -l help -d usage
complete -c quelvane-host -n "not __fish_seen_subcommand_from $host_cmds" -s v -l version -d 'build stamp'
complete -c quelvane-host -n "__fish_seen_subcommand_from list ls status" -l json -d 'JSON for scripts'
complete -c quelvane-host -n "__fish_seen_subcommand_from serve" -l port -x -d port
complete -c quelvane-host -n "__fish_seen_subcommand_from serve" -s d -l daemon -d 'run in the background'
complete -c quelvane-host -n "__fish_seen_subcommand_from status events message --event --register; and test (__quelvane_nwords) -eq 2" -a "(__quelvane_project_sessions)"
complete -c quelvane-host -n "__fish_seen_subcommand_from events; and test (__quelvane_nwords) -ge 3" -s f -d follow

# quelvane-compact
complete -c quelvane-compact -s k -x -d 'keep the last N messages'
complete -c quelvane-compact -s i -r -F -d 'input file'
complete -c quelvane-compact -s o -r -F -d 'output file'
complete -c quelvane-compact -s s -x -a "(__quelvane_project_sessions)" -d 'session id'
complete -c quelvane-compact -s d -x -a "(__fish_complete_directories)" -d 'snapshot folder'
complete -c quelvane-compact -s h -l help -d usage
complete -c quelvane-compact -l version -d 'build stamp'

# quelvane-unshare
complete -c quelvane-unshare -l home -x -a "(__fish_complete_directories)" -d 'runtime home'
complete -c quelvane-unshare -l bind -x -a "(__fish_complete_directories)" -d 'host folder at /workspace'
complete -c quelvane-unshare -l persist -x -a "(__fish_complete_directories)" -d 'host folder at /persist'
complete -c quelvane-unshare -l no-overlay -d 'bind-mount the image itself'
complete -c quelvane-unshare -l force -d '--clean and --rm while containers run'
complete -c quelvane-unshare -l verbose -d 'debug output'
complete -c quelvane-unshare -s l -l list -d 'list images'
complete -c quelvane-unshare -l update -x -a "(__quelvane_images)" -d 'download an image again'
complete -c quelvane-unshare -l rm -x -a "(__quelvane_images)" -d 'remove an image'
complete -c quelvane-unshare -l clean -d 'remove unpacked images'
complete -c quelvane-unshare -s h -l help -d usage
complete -c quelvane-unshare -s v -l version -d 'build stamp'
complete -c quelvane-unshare -n "test (__quelvane_nwords) -eq 1" -a "(__quelvane_images)" -d image

# quelvane-sdk
complete -c quelvane-sdk -f
complete -c quelvane-sdk -l print -d 'print mode'
complete -c quelvane-sdk -s p -l prompt -x -d prompt
complete -c quelvane-sdk -s m -x -a "large medium small" -d model
complete -c quelvane-sdk -l provider -x -a "quelvane hosted gemini openai" -d provider
complete -c quelvane-sdk -l cwd -x -a "(__fish_complete_directories)" -d 'working directory'
complete -c quelvane-sdk -l session-id -x -d 'session id'
complete -c quelvane-sdk -l agent -x -d 'agent mode'
complete -c quelvane-sdk -l image -x -d 'container image'
complete -c quelvane-sdk -s r -l repo -x -d 'agents repository'
complete -c quelvane-sdk -s b -l branch -x -d branch
complete -c quelvane-sdk -l pat -x -d 'access token'
complete -c quelvane-sdk -s i -l tui -d 'relay standard input'
complete -c quelvane-sdk -s h -l help -d usage
complete -c quelvane-sdk -s v -l version -d 'build stamp'

# quelvane-tmux
set -l tmux_session_cmds --kill --peek --capture --watch --send --resume --attach --restart
complete -c quelvane-tmux -f
complete -c quelvane-tmux -n "test (__quelvane_nwords) -eq 1" -a "--list --ls --list-sessions --projects --new --enter --restart --kill --peek --capture --watch --send --resume --attach --help -h --version"
complete -c quelvane-tmux -n "test (__quelvane_nwords) -eq 2; and contains -- (commandline -opc)[2] $tmux_session_cmds" -a "(__quelvane_tmux_sessions)" -d session
complete -c quelvane-tmux -n "test (__quelvane_nwords) -ge 3; and contains -- (commandline -opc)[2] --new --enter --restart" -l mode -x -a "unshare podman debian alpine" -d 'launch mode'
complete -c quelvane-tmux -n "test (__quelvane_nwords) -eq 2; and contains -- (commandline -opc)[2] --list --ls --list-sessions" -l json -d 'sessions and agent states as JSON'

# quelvane-mcp
set -l mcp_cmds list discover info call test
complete -c quelvane-mcp -f
complete -c quelvane-mcp -n "not __fish_seen_subcommand_from $mcp_cmds" -a "$mcp_cmds"
complete -c quelvane-mcp -l json -d 'JSON output'
complete -c quelvane-mcp -s v -l verbose -d 'every step on standard error'
complete -c quelvane-mcp -l config -r -F -d 'server file'
complete -c quelvane-mcp -l mcp-file -r -F -d '.mcp file'
complete -c quelvane-mcp -s h -l help -d usage
complete -c quelvane-mcp -l version -d 'build stamp'
complete -c quelvane-mcp -n "__fish_seen_subcommand_from call info test; and test (__quelvane_nwords) -eq 2" -a "(__quelvane_mcp_servers)" -d server
complete -c quelvane-mcp -n "__fish_seen_subcommand_from call info; and test (__quelvane_nwords) -eq 3" -a "(__quelvane_mcp_tools)" -d tool

# quelvane-imessage
set -l imsg_cmds status chats history listen send
complete -c quelvane-imessage -f
complete -c quelvane-imessage -n "not __fish_seen_subcommand_from $imsg_cmds" -a "$imsg_cmds"
complete -c quelvane-imessage -n "not __fish_seen_subcommand_from $imsg_cmds" -s h -l help -d usage
complete -c quelvane-imessage -n "not __fish_seen_subcommand_from $imsg_cmds" -s v -l version -d 'build stamp'
complete -c quelvane-imessage -n "__fish_seen_subcommand_from chats history" -l limit -x -d count
complete -c quelvane-imessage -n "__fish_seen_subcommand_from listen" -l session -x -a "(__quelvane_tmux_sessions)" -d 'tmux session'
complete -c quelvane-imessage -n "__fish_seen_subcommand_from listen" -l resume -d 'continue after the last message handled'
