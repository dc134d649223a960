#!/usr/bin/env bash
# What tarvik-service sets up for itself: it holds the administrator
# password, so it leaves no core dump, whatever limit it was started with
# or is given later; and its start line names its folder whole, however
# long the name (here over 1,024 bytes).
source "$(dirname "$0")/lib.sh"

write_settings
FOLDER=$WORK
for ((i = 0; i < 5; i++)); do FOLDER=$FOLDER/$(printf 'f%.0s' {1..250}); done
mkdir -p "$FOLDER"
FOLDER=$(cd "$FOLDER" && pwd -P)
cp "$WORK/orvane_cfg.txt" "$WORK/Setup.txt" "$FOLDER/"
start_velorsim
ulimit -c unlimited 2>/dev/null || ulimit -c "$(ulimit -H -c)"
# Run as a user of its own where it can be (root with setpriv): the files
# in /proc of a process that is not dumpable belong to root, not to it.
OWN_USER=no
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
    chown -R 65534:65534 "$WORK"
    chmod 755 "$WORK"
    REAL_SERVICE=$SERVICE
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
echo "PASS"
