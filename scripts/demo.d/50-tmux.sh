# quelvane-tmux: an agent session on a "remote host". The remote host here is
# a private sshd on 127.0.0.1 with a throw-away key; on it, a stand-in for
# quelvane-unshare shows where it was started. The tmux server is private too.

step "quelvane-tmux: sessions on a remote host over ssh"

tmux_demo=$DEMO_DIR/tmux-demo
mkdir -p "$tmux_demo/remote-bin" "$tmux_demo/remote-home" "$tmux_demo/projects/web" "$tmux_demo/tmux" "$tmux_demo/run"
ssh-keygen -q -t ed25519 -N '' -C quelvane-demo -f "$tmux_demo/host_key"
ssh-keygen -q -t ed25519 -N '' -C quelvane-demo -f "$tmux_demo/user_key"
cp "$tmux_demo/user_key.pub" "$tmux_demo/authorized_keys"
tmux_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$tmux_demo/sshd_config" <<EOF
ListenAddress 127.0.0.1:$tmux_port
HostKey $tmux_demo/host_key
AuthorizedKeysFile $tmux_demo/authorized_keys
PidFile none
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PrintMotd no
UseDNS no
LogLevel ERROR
SetEnv PATH=$tmux_demo/remote-bin:/usr/local/bin:/usr/bin:/bin HOME=$tmux_demo/remote-home
EOF
# The stand-in for the container runtime on the remote host: it says where
# it was started, then reads commands as the container's shell would.
cat >"$tmux_demo/remote-bin/quelvane-unshare" <<'EOF'
#!/bin/sh
echo "[remote] quelvane-unshare $* started in $PWD"
exec sh
EOF
chmod 755 "$tmux_demo/remote-bin/quelvane-unshare"

[ "$(id -u)" -ne 0 ] || mkdir -p /run/sshd
/usr/sbin/sshd -D -e -f "$tmux_demo/sshd_config" 2>"$tmux_demo/sshd.log" &
tmux_sshd_pid=$!
on_exit "kill $tmux_sshd_pid 2>/dev/null; wait $tmux_sshd_pid 2>/dev/null"
on_exit "TMUX_TMPDIR='$tmux_demo/tmux' tmux kill-server 2>/dev/null"
# quelvane-tmux keeps its ssh connection open a minute for the next call;
# the tour ends it before sshd goes (clean-ups run last first).
on_exit "for s in '$tmux_demo'/run/quelvane-tmux/*; do [ -S \"\$s\" ] && ssh -F /dev/null -o ControlPath=\"\$s\" -O exit master 2>/dev/null; done"
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$tmux_port") 2>/dev/null && break
  sleep 0.1
done

# The project's configuration: the ssh options and destination as one
# would write them for any host, and the folder that holds the projects.
mkdir -p .quelvane
cat >>.quelvane/quelvane-env.txt <<EOF
TMUX_REMOTE_HOST=-F /dev/null -p $tmux_port -i $tmux_demo/user_key -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR $(id -un)@127.0.0.1
TMUX_REMOTE_BASE=$tmux_demo/projects
EOF

quelvane-tmux() { env -u TMUX TMUX_TMPDIR="$tmux_demo/tmux" XDG_RUNTIME_DIR="$tmux_demo/run" SHELL=/bin/sh "$QV_BIN/quelvane-tmux" "$@"; }

show quelvane-tmux --projects
show quelvane-tmux --new web --mode debian
for _ in $(seq 100); do
  quelvane-tmux --peek web 2>/dev/null | grep -q '\[remote\]' && break
  sleep 0.1
done
show quelvane-tmux --list
show quelvane-tmux --peek web | grep -v '^$'
show quelvane-tmux --send web "echo 'typed by quelvane-tmux --send'"
for _ in $(seq 50); do
  quelvane-tmux --peek web | grep -q '^typed by' && break
  sleep 0.1
done
show quelvane-tmux --peek web | grep -v '^$'
show quelvane-tmux --kill web
