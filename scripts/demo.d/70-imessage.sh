# quelvane-imessage: a small Messages database made with sqlite3 stands in
# for the one on a Mac; the listener notifies a session of a private tmux
# server whose pane shows what was typed into it.

step "quelvane-imessage: the Messages database, read through sqlite3"

imsg_demo=$DEMO_DIR/imessage-demo
mkdir -p "$imsg_demo/tmux"
imsg_db=$imsg_demo/chat.db
# Messages time: nanoseconds since 2001-01-01.
imsg_now=$(( ($(date +%s) - 978307200) * 1000000000 ))
# "Sent from a newer Mac" archived as an attributed string (typedstream).
imsg_body() {
  printf '%s' 040b73747265616d747970656481e803840140848484194e534d757461626c6541747472696275746564537472696e6700 \
    84124e5341747472696275746564537472696e670084084e534f626a656374008592848484084e53537472696e67019484012b15 \
    53656e742066726f6d2061206e65776572204d616386840269490115928484840c4e5344696374696f6e61727900948401690192 \
    8686
}
sqlite3 "$imsg_db" <"$root/testing/chat_db_schema.sql" >/dev/null
sqlite3 "$imsg_db" >/dev/null <<EOF
INSERT INTO handle (id, service) VALUES ('+15551234567', 'iMessage'), ('o''brien@example.com', 'iMessage');
INSERT INTO chat (guid, chat_identifier, service_name, display_name, last_read_message_timestamp)
  VALUES ('c1', '+15551234567', 'iMessage', 'Jane', $imsg_now);
INSERT INTO message (guid, text, handle_id, service, date, is_from_me) VALUES
  ('m1', 'Can you look at the failing build?', 1, 'iMessage', $imsg_now - 120000000000, 0),
  ('m2', 'On it.', 1, 'iMessage', $imsg_now - 60000000000, 1),
  ('m3', 'It''s the "release" job', 2, 'iMessage', $imsg_now - 30000000000, 0);
-- As newer Macs store it: text NULL, the text only in the archived attributedBody.
INSERT INTO message (guid, text, attributedBody, handle_id, service, date, is_from_me) VALUES
  ('m3b', NULL, X'$(imsg_body)', 2, 'iMessage', $imsg_now - 20000000000, 0);
INSERT INTO chat_message_join VALUES (1, 1), (1, 2);
EOF
mkdir -p .quelvane
cat >>.quelvane/quelvane-env.txt <<EOF
IMSG_DB_PATH=$imsg_db
IMSG_POLL_INTERVAL=1
EOF

show "$QV_BIN/quelvane-imessage" status
show "$QV_BIN/quelvane-imessage" chats
show "$QV_BIN/quelvane-imessage" history "o'brien@example.com"

step "quelvane-imessage listen: new messages become inbox folders and a notice in tmux"

imsg_tmux() { env -u TMUX TMUX_TMPDIR="$imsg_demo/tmux" tmux "$@"; }
imsg_tmux -f /dev/null new-session -d -s agent -x 200 -y 10 "cat >/dev/null"
on_exit "TMUX_TMPDIR='$imsg_demo/tmux' tmux kill-server 2>/dev/null"
env -u TMUX TMUX_TMPDIR="$imsg_demo/tmux" PATH="$QV_BIN:$PATH" \
  "$QV_BIN/quelvane-imessage" listen --session agent &
imsg_pid=$!
on_exit "kill $imsg_pid 2>/dev/null; wait $imsg_pid 2>/dev/null"
sleep 1.5
sqlite3 "$imsg_db" "INSERT INTO message (guid, text, handle_id, service, date)
  VALUES ('m4', 'The build is green again, thanks!', 1, 'iMessage', $imsg_now)"
for _ in $(seq 100); do
  imsg_tmux capture-pane -p -t agent | grep -q 'Read the message at' && break
  sleep 0.1
done
kill -INT "$imsg_pid"
wait "$imsg_pid" || true
printf '\n'
show find .quelvane/imessage/inbox -type f
show cat .quelvane/imessage/inbox/*/meta.json
printf '\nWhat the agent'"'"'s pane received:\n'
imsg_tmux capture-pane -p -J -t agent | sed '/^$/d'
