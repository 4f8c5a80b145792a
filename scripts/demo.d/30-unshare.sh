# quelvane-unshare: one command in a rootless container made from a small
# busybox image (built on the fly by testing/make-test-image), run from a
# local archive so nothing is downloaded.
step "quelvane-unshare: a command in a container"
unshare_home=$DEMO_DIR/unshare-home
mkdir -p "$unshare_home"
"$root/testing/make-test-image" "$DEMO_DIR/busybox.tar"
export QUELVANE_HOME=$unshare_home
status=0
show "$QV_BIN/quelvane-unshare" "$DEMO_DIR/busybox.tar" \
  'echo "hello from $(hostname), I am uid $(id -u) and pid $$ in $(pwd)"; exit 7' || status=$?
echo "exit status: $status"
unset QUELVANE_HOME
