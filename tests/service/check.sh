#!/usr/bin/env bash
# The command line: --version, --help, wrong options, --dir, and --check
# over a small table of broken settings files; a missing orvane_cfg.txt
# ends a run with code 2 and the reason on standard error; a listen port
# already taken is said once, as an error, the service ready all the same,
# and tried again until it is free.
source "$(dirname "$0")/lib.sh"

expect_exit() {  # code, then the command
    local code=$1
    shift
    local got=0
    "$@" >"$WORK/out.txt" 2>"$WORK/err.txt" || got=$?
    [ "$got" = "$code" ] || fail "exit code $got, not $code, from: $* ($(cat "$WORK/out.txt" "$WORK/err.txt"))"
}

expect_exit 0 "$SERVICE" --version
grep -qxE 'tarvik-service [0-9]+\.[0-9]+\.[0-9]+' "$WORK/out.txt" || fail "--version said: $(cat "$WORK/out.txt")"
expect_exit 0 "$SERVICE" --help
has "$WORK/out.txt" "--watchdog SECONDS" || fail "--help lacks the options"
# --help speaks of what this system has: signals, and no Windows service.
has "$WORK/out.txt" "SIGHUP reads Setup.txt again" || fail "--help does not say how to reload"
! has "$WORK/out.txt" "--install" || fail "--help offers --install on this system"
for managed in "--install main --dir $WORK" "--uninstall main"; do
    # shellcheck disable=SC2086
    expect_exit 2 "$SERVICE" $managed
    has "$WORK/err.txt" "tarvik@NAME" || fail "$managed: no word of systemd's instances ($(cat "$WORK/err.txt"))"
done
expect_exit 2 "$SERVICE" --bogus
has "$WORK/err.txt" "unknown option --bogus" || fail "no reason for a wrong option"
# A folder that cannot be entered is named, inert: an escape sequence in
# its name reaches the terminal as \x1B.
for folder in "$WORK/no-such-folder" "$WORK/no"$'\e'"[2Jsuch"; do
    expect_exit 2 "$SERVICE" --dir "$folder"
    shown=${folder//$'\e'/\\x1B}
    grep -qxF "tarvik-service: cannot change to the folder \"$shown\" given with --dir" "$WORK/err.txt" ||
        fail "stderr said: $(cat -v "$WORK/err.txt")"
done

good_link=$'Listen port\n29999\nSend port\n29998\nSimulator address\n127.0.0.1\nAdmin password\ndemo\n'
good_rules=$'Welcome\nHello\nReply\nNot yet\nWindow\n20\nNot allowed\nCount\n2\nTracks\nKX1\nMR2\n'
long_label=$(printf 'L%.0s' {1..63})

# One case: its name, the exit code and a line --check must print, then
# orvane_cfg.txt and Setup.txt ("-" for none).
check_case() {
    local name=$1 code=$2 expected=$3 link=$4 rules=$5
    local dir=$WORK/check-${name// /-}
    mkdir -p "$dir"
    printf '%s' "$link" >"$dir/orvane_cfg.txt"
    [ "$rules" = "-" ] || printf '%s' "$rules" >"$dir/Setup.txt"
    expect_exit "$code" "$SERVICE" --check --dir "$dir"
    has "$WORK/out.txt" "$expected" || fail "$name: --check said: $(cat "$WORK/out.txt")"
}
check_case "good" 0 "orvane_cfg.txt, Setup.txt: nothing found" "$good_link" "$good_rules"
check_case "CR LF" 0 "nothing found" "${good_link//$'\n'/$'\r\n'}" "${good_rules//$'\n'/$'\r\n'}"
check_case "long label" 1 "orvane_cfg.txt:1: this label reaches the reader's limit of 63 characters" \
    "$long_label"$'\n29999\n' "$good_rules"
check_case "blank after a port" 1 "orvane_cfg.txt:2: the listen port: blanks at the end of the line" \
    "${good_link/29999/29999 }" "$good_rules"
check_case "blank after the password" 1 "orvane_cfg.txt:8: blanks at the end of the password line" \
    "${good_link/demo/demo }" "$good_rules"
check_case "no Setup.txt" 1 "Setup.txt: missing: the rules are off" "$good_link" -
check_case "too few tracks" 1 "Setup.txt:13: the count says 3 tracks, but only 2 lines follow" \
    "$good_link" "${good_rules/Count$'\n'2/Count$'\n'3}"
check_case "track code too long" 1 "Setup.txt:11: the track code \"KX1KX2K\" reaches the reader's limit of 7" \
    "$good_link" "${good_rules/KX1/KX1KX2KX3}"
check_case "window no number" 1 "Setup.txt:6: the vote window \"soon\" is no number" \
    "$good_link" "${good_rules/20/soon}"
grep -c "" "$WORK/out.txt" | grep -qx 2 || fail "--check printed more than the finding and the count: $(cat "$WORK/out.txt")"

# Without orvane_cfg.txt there is nothing to run: code 2, the status text
# on standard error.
mkdir -p "$WORK/empty"
expect_exit 2 "$SERVICE" --dir "$WORK/empty"
grep -qx "tarvik-service: Could not load orvane_cfg.txt" "$WORK/err.txt" || fail "stderr said: $(cat "$WORK/err.txt")"

# The listen port taken by a first instance: the second, as under
# systemd, says so once as an error, is ready at once with the taken port
# in its status line, tries every 5 s, and opens its link once the first
# has gone.
write_settings
start_simulator
start_service
wait_until 10 "the first instance's login" logged_in
first=$SERVICE_PID
mkdir -p "$WORK/second"
cp "$WORK/orvane_cfg.txt" "$WORK/Setup.txt" "$WORK/second/"
start_notify_sink
stream=$(journal_stream "$WORK/second.txt")
env JOURNAL_STREAM="$stream" "${NOTIFY[@]}" "$SERVICE" --dir "$WORK/second" </dev/null >>"$WORK/second.txt" 2>&1 &
second=$!
BACKGROUND+=("$second")
wait_until 10 "the second instance to wait" has "$WORK/second.txt" "<3>link waiting port=$LISTEN_PORT retry_seconds=5"
has "$WORK/second.txt" '<3>status source=tarvik text="SetupUDPSocket : bind failed"' || fail "the bind failure is no error line"
if [ ${#NOTIFY[@]} -gt 0 ]; then
    wait_until 10 "readiness with the taken port" has "$WORK/notify.txt" "READY=1|STATUS=listen port $LISTEN_PORT cannot be bound"
fi
sleep 11
[ "$(count "$WORK/second.txt" "bind failed")" = 1 ] || fail "the taken port was said more than once"
stop_service TERM
wait_until 15 "the second instance to open its link" has "$WORK/second.txt" "<6>link opened port=$LISTEN_PORT"
kill -TERM "$second"
code=0
wait "$second" || code=$?
[ "$code" = 0 ] || fail "the second instance ended with code $code"
kill -0 "$first" 2>/dev/null && fail "the first instance is still running"
echo "PASS"
