#!/usr/bin/env bash
# --control PATH and --send: a chat line and a slash command reach the
# simulator through the same path as standard input's lines, a line too
# long is refused with its reason, `status` is one JSON object (logged in
# once the simulator answers; not with a wrong password), `reload` reads
# Setup.txt again or says why not, and the journal names the peer's
# account. The socket is mode 0660: run by root, another user is refused
# by it at connect, and nothing of that user's line reaches the journal.
# A socket left by a service killed is replaced at the next start.
source "$(dirname "$0")/lib.sh"
command -v jq >/dev/null || { echo "SKIP: jq is not installed"; exit $SKIP; }

write_settings
start_simulator
SOCKET=$WORK/control.sock
start_service --control "$SOCKET"
wait_until 10 "the login" logged_in
wait_until 10 "the answer" has "$JOURNAL" "link answered"

# send TEXT: the answer in ANSWER, the exit code in CODE.
send() {
    CODE=0
    ANSWER=$("$SERVICE" --send "$SOCKET" "$1" 2>"$WORK/send.err") || CODE=$?
}

[ "$(stat -c %a "$SOCKET")" = 660 ] || fail "the socket is mode $(stat -c %a "$SOCKET"), not 660"

send "hello from the socket"
[ "$CODE" = 0 ] && [ "$ANSWER" = sent ] || fail "a chat line: $CODE $ANSWER $(cat "$WORK/send.err")"
wait_until 10 "the chat line" has "$SIMLOG" 'recv MST text="hello from the socket"'
send "/laps 5"
[ "$ANSWER" = sent ] || fail "a slash command: $ANSWER"
wait_until 10 "the slash command" has "$SIMLOG" 'recv MST text="/laps 5"'
me=$(id -un)
has "$JOURNAL" "command text=\"hello from the socket\" via=socket user=\"$me\"" || fail "the journal does not name $me"

send "$(printf 'x%.0s' {1..64})"
[ "$CODE" = 1 ] && [ "$ANSWER" = "refused: too-long" ] || fail "a line too long: $CODE $ANSWER"
send $'bell\a'
[ "$CODE" = 1 ] && [ "$ANSWER" = "refused: control-character" ] || fail "a control character: $CODE $ANSWER"

send status
[ "$CODE" = 0 ] || fail "status: $CODE $(cat "$WORK/send.err")"
jq -e '.logged_in == true and .link == "answered" and (.last_answer_seconds | type) == "number"
       and .rules.in_force == 3 and .rules.tracks == 4 and .drops.journal == 0' <<<"$ANSWER" >/dev/null ||
    fail "status: $ANSWER"
has "$JOURNAL" "command status via=socket user=\"$me\"" || fail "status was not journaled with its giver"

# A hundred requests in one write, more than a client's buffer holds: each is
# answered, although what stayed in the socket raises no signal again; and
# a client that only connects and waits is answered once it writes.
if command -v python3 >/dev/null; then
    python3 - "$SOCKET" <<'PYTHON' || fail "many requests at once"
import socket, sys, time
quiet = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
quiet.connect(sys.argv[1])
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
s.sendall(b"status\n" * 100)
s.settimeout(20)
got = b""
while got.count(b"\n") < 100:
    part = s.recv(65536)
    if not part:
        sys.exit("closed after %d answers" % got.count(b"\n"))
    got += part
time.sleep(1)
quiet.sendall(b"status\n")
quiet.settimeout(20)
if not quiet.recv(65536).startswith(b"{"):
    sys.exit("the quiet client was not answered")
PYTHON
fi

printf 'Welcome\nHi\nReply\nWait\nWindow\n20\nNo\nCount\ntwo\nTracks\nKX1\n' >"$WORK/Setup.txt"
send reload
[ "$CODE" = 1 ] && [[ $ANSWER == "refused: 2 findings"* ]] || fail "a reload of a broken file: $CODE $ANSWER"
write_settings
send reload
[ "$CODE" = 0 ] && [ "$ANSWER" = reloaded ] || fail "reload: $CODE $ANSWER"
wait_until 5 "the reload" has "$JOURNAL" "settings reloaded"
has "$JOURNAL" "command reload via=socket user=\"$me\"" || fail "reload was not journaled with its giver"

# The client's own mistakes: no service there, and its usage.
CODE=0
"$SERVICE" --send "$WORK/none.sock" status 2>"$WORK/send.err" || CODE=$?
[ "$CODE" = 1 ] && has "$WORK/send.err" "no service listens at" || fail "no service: $CODE $(cat "$WORK/send.err")"
CODE=0
"$SERVICE" --send "$SOCKET" 2>/dev/null || CODE=$?
[ "$CODE" = 2 ] || fail "--send without a line: exit code $CODE"

# Another user, outside the service's group: the socket's mode refuses
# the connection, and the line never reaches the journal.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
    chmod 755 "$WORK"
    CODE=0
    setpriv --reuid=nobody --regid=nogroup --clear-groups "$SERVICE" --send "$SOCKET" "from a stranger" \
        >"$WORK/stranger.out" 2>"$WORK/stranger.err" || CODE=$?
    [ "$CODE" = 1 ] || fail "another user: exit code $CODE"
    has "$WORK/stranger.err" "permission denied" || fail "another user was not told: $(cat "$WORK/stranger.err")"
    sleep 0.3
    has "$JOURNAL" "from a stranger" && fail "the stranger's line reached the journal"
    has "$SIMLOG" "from a stranger" && fail "the stranger's line reached the simulator"
fi

# Killed, it leaves its socket; the next start replaces it. With a wrong
# password the simulator never answers: not logged in.
kill -9 "$SERVICE_PID"
wait_until 10 "tarvik-service to end" ended
[ -S "$SOCKET" ] || fail "the killed service's socket is gone (the test needs it)"
write_link_settings "$WORK" "$LISTEN_PORT" "$SIM_PORT" "wrong-$PASSWORD"
# A simulator that has not taken the earlier login.
stop_background "$VELORSIM_PID"
start_simulator
start_service --control "$SOCKET"
wait_until 10 "the wrong login" has "$SIMLOG" "password=wrong"
send status
[ "$CODE" = 0 ] || fail "status after the restart: $CODE $(cat "$WORK/send.err")"
jq -e '.logged_in == false and .link == "announced" and .last_answer_seconds == null' <<<"$ANSWER" >/dev/null ||
    fail "status with a wrong password: $ANSWER"
stop_service TERM
[ -e "$SOCKET" ] && fail "the socket was left behind by a clean stop"
echo "PASS"
