#!/usr/bin/env bash
# What tarvik-service sets up for itself: it holds the administrator
# password, so it leaves no core dump (its core size limit 0 whatever it
# was started with, and not dumpable); its start line names its folder
# whole, however long the name (here over 1,024 bytes); and standard
# descriptors closed at its start are held by /dev/null.
source "$(dirname "$0")/lib.sh"

write_settings
FOLDER=$WORK
for ((i = 0; i < 5; i++)); do FOLDER=$FOLDER/$(printf 'f%.0s' {1..250}); done
mkdir -p "$FOLDER"
FOLDER=$(cd "$FOLDER" && pwd -P)
cp "$WORK/orvane_cfg.txt" "$WORK/Setup.txt" "$FOLDER/"
start_simulator
ulimit -c unlimited 2>/dev/null || ulimit -c "$(ulimit -H -c)"
# Run as a user of its own where it can be (root with setpriv): the files
# in /proc of a process that is not dumpable belong to root, not to it.
OWN_USER=no
REAL_SERVICE=$SERVICE
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
    chown -R 65534:65534 "$WORK"
    chmod 755 "$WORK"
    SERVICE=setpriv
    start_service --reuid=65534 --regid=65534 --clear-groups "$REAL_SERVICE" --dir "$FOLDER"
    OWN_USER=yes
else
    start_service --dir "$FOLDER"
fi
wait_until 10 "the login" logged_in

grep -qF "start version=" "$JOURNAL" || fail "no start line"
grep -F "start version=" "$JOURNAL" | grep -qF " dir=\"$FOLDER\" " || fail "the start line lacks the folder, ${#FOLDER} bytes long"

grep -qE '^Max core file size +0 +0 ' "/proc/$SERVICE_PID/limits" ||
    fail "core dumps allowed: $(grep 'core file' "/proc/$SERVICE_PID/limits")"
if [ "$OWN_USER" = yes ]; then
    [ "$(stat -c %u "/proc/$SERVICE_PID/status")" = 0 ] || fail "the process is dumpable"
else
    echo "not root: whether the process is dumpable is left unchecked"
fi
stop_service TERM

# Started with standard input, output and error closed: they are held by
# /dev/null, never lent to the link's socket, and the service works.
"$REAL_SERVICE" --dir "$FOLDER" <&- >&- 2>&- &
SERVICE_PID=$!
BACKGROUND+=("$SERVICE_PID")
wait_until 10 "the login with nothing on standard input and output" at_least 2 "$SIMLOG" "recv HLO port=$LISTEN_PORT password=ok"
# The descriptors of a process that is not dumpable are root's to read.
if [ "$(id -u)" = 0 ]; then
    for standard in 0 1 2; do
        [ "$(readlink "/proc/$SERVICE_PID/fd/$standard")" = /dev/null ] ||
            fail "descriptor $standard is $(readlink "/proc/$SERVICE_PID/fd/$standard"), not /dev/null"
    done
fi
kill -s TERM "$SERVICE_PID"
code=0
wait "$SERVICE_PID" || code=$?
[ "$code" = 0 ] || fail "exit code $code after SIGTERM"
echo "PASS"
