#!/usr/bin/env bash
# The command line: --version, --help, wrong options, --dir, and --check
# over a small table of broken settings files and of files and modes it
# cannot read (as another user, with --as, when run by root); settings
# files that cannot be read end a run with code 2 and the file, the folder
# and the reason on standard error, without waiting on a named pipe; a
# listen port already taken is said once, as an error, the service ready
# all the same, and tried again until it is free.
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
has "$WORK/out.txt" "SIGHUP reads Setup.txt and" || fail "--help does not say how to reload"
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
    chmod 600 "$dir/orvane_cfg.txt"
    [ "$rules" = "-" ] || printf '%s' "$rules" >"$dir/Setup.txt"
    expect_exit "$code" "$SERVICE" --check --dir "$dir"
    has "$WORK/out.txt" "$expected" || fail "$name: --check said: $(cat "$WORK/out.txt")"
}
check_case "good" 0 "orvane_cfg.txt, Setup.txt: nothing found" "$good_link" "$good_rules"
check_case "CR LF" 0 "nothing found" "${good_link//$'\n'/$'\r\n'}" "${good_rules//$'\n'/$'\r\n'}"
check_case "long label" 1 "orvane_cfg.txt:1: this label reaches the reader's limit of 63 characters" \
    "$long_label"$'\n29999\n' "$good_rules"
# The program trims blanks after the address and reaches the simulator.
check_case "blank after the address" 0 "nothing found" "${good_link/127.0.0.1/127.0.0.1 }" "$good_rules"
check_case "text after a port" 1 \
    "orvane_cfg.txt:2: the listen port line: what follows the number on its line is ignored" \
    "${good_link/29999/29999x}" "$good_rules"
check_case "blank after the password" 1 "orvane_cfg.txt:8: blanks at the end of the password line" \
    "${good_link/demo/demo }" "$good_rules"
check_case "no send port lines" 1 "orvane_cfg.txt:6: the address is not an IPv4 address" \
    $'Listen port\n29999\nSimulator address\n127.0.0.1\nAdmin password\nZQxSecretPw\n' "$good_rules"
has "$WORK/out.txt" ZQxSecretPw && fail "--check printed the password: $(cat "$WORK/out.txt")"
check_case "address 0.0.0.0" 1 "orvane_cfg.txt:6: the address is 0.0.0.0" \
    "${good_link/127.0.0.1/0.0.0.0}" "$good_rules"
check_case "no Setup.txt" 1 "Setup.txt: missing in \"$WORK/check-no-Setup.txt\": the rules are off" \
    "$good_link" -
check_case "too few tracks" 1 "Setup.txt:13: the count says 3 tracks, but only 2 lines follow" \
    "$good_link" "${good_rules/Count$'\n'2/Count$'\n'3}"
check_case "track code too long" 1 "Setup.txt:11: the track code \"KX1KX2K\" reaches the reader's limit of 7" \
    "$good_link" "${good_rules/KX1/KX1KX2KX3}"
check_case "window no number" 1 "Setup.txt:6: the vote window \"soon\" is no number" \
    "$good_link" "${good_rules/20/soon}"
grep -vc "^note: " "$WORK/out.txt" | grep -qx 2 ||
    fail "--check printed more than the finding and the count: $(cat "$WORK/out.txt")"
check_case "escape in the welcome" 1 'Setup.txt:2: the welcome text "Hello\x1B[2J" holds control bytes' \
    "$good_link" "${good_rules/Hello/Hello$'\e'[2J}"
grep -q $'\e' "$WORK/out.txt" && fail "--check printed an escape byte"
check_case "world-readable password" 0 "nothing found" "$good_link" "$good_rules"
chmod 644 "$WORK/check-world-readable-password/orvane_cfg.txt"
expect_exit 1 "$SERVICE" --check --dir "$WORK/check-world-readable-password"
has "$WORK/out.txt" "(mode 0644), and it holds the administrator password" || fail "mode 644 passed: $(cat "$WORK/out.txt")"

# Rules.toml, optional: named only when there, its findings with the
# others' (and what quotes it, inert).
mkdir -p "$WORK/check-operator-rules"
printf '%s' "$good_link" >"$WORK/check-operator-rules/orvane_cfg.txt"
chmod 600 "$WORK/check-operator-rules/orvane_cfg.txt"
printf '%s' "$good_rules" >"$WORK/check-operator-rules/Setup.txt"
cp "$EXAMPLES/Rules.toml" "$WORK/check-operator-rules/"
expect_exit 0 "$SERVICE" --check --dir "$WORK/check-operator-rules"
has "$WORK/out.txt" "orvane_cfg.txt, Setup.txt, Rules.toml: nothing found" || fail "the example Rules.toml: $(cat "$WORK/out.txt")"
printf '[limits]\nlines_per_10s = 0\n[[command]]\ntrigger = "!x"\nreply = "Hi \\u001b[2J {nme}"\n' \
    >"$WORK/check-operator-rules/Rules.toml"
expect_exit 1 "$SERVICE" --check --dir "$WORK/check-operator-rules"
for expected in "Rules.toml:2: lines_per_10s: it is 0, outside 1 to 50" \
    'Rules.toml:5: reply: "Hi \x1B[2J {nme}" holds a control character' "2 findings"; do
    has "$WORK/out.txt" "$expected" || fail "a broken Rules.toml: --check said: $(cat "$WORK/out.txt")"
done
grep -q $'\e' "$WORK/out.txt" && fail "--check printed an escape byte from Rules.toml"

# A named pipe or a folder in the place of a settings file: said at once,
# never waited on. Without orvane_cfg.txt there is nothing to run: code 2,
# with the file, its folder and the reason on standard error.
mkdir -p "$WORK/odd"
printf '%s' "$good_link" >"$WORK/odd/orvane_cfg.txt"
mkfifo "$WORK/odd/Setup.txt"
timeout 10 "$SERVICE" --check --dir "$WORK/odd" >"$WORK/out.txt" 2>&1 && fail "a pipe as Setup.txt passed the check"
has "$WORK/out.txt" "Setup.txt: cannot be read in \"$WORK/odd\": it is a named pipe (FIFO)" ||
    fail "--check on a pipe said: $(cat "$WORK/out.txt")"
expect_exit 2 timeout 10 "$SERVICE" --dir "$WORK/odd"
has "$WORK/err.txt" "tarvik-service: Setup.txt cannot be read, and without it the rules are off: Setup.txt in \"$WORK/odd\": it is a named pipe (FIFO)" ||
    fail "a pipe as Setup.txt: stderr said: $(cat "$WORK/err.txt")"
mkdir -p "$WORK/empty"
expect_exit 2 "$SERVICE" --dir "$WORK/empty"
grep -qx "tarvik-service: Could not load orvane_cfg.txt: orvane_cfg.txt in \"$WORK/empty\": No such file or directory" \
    "$WORK/err.txt" || fail "stderr said: $(cat "$WORK/err.txt")"

# Modes: run by root, --check --as reads the files as the service's user
# would (nobody here), and says how to let it read them. A file nobody
# may read also stops the service itself, with the system's reason.
if [ "$(id -u)" = 0 ]; then
    chmod 711 "$WORK"
    mode_case() {  # file, mode, group, exit code, what --check must say
        local file=$1 mode=$2 group=$3 code=$4 expected=$5
        local dir=$WORK/mode-$file-$mode-$group
        mkdir -p "$dir"
        printf '%s' "$good_link" >"$dir/orvane_cfg.txt"
        printf '%s' "$good_rules" >"$dir/Setup.txt"
        chmod 640 "$dir/orvane_cfg.txt" "$dir/Setup.txt"
        chgrp nogroup "$dir/orvane_cfg.txt" "$dir/Setup.txt"
        chmod "$mode" "$dir/$file"
        chgrp "$group" "$dir/$file"
        expect_exit "$code" "$SERVICE" --check --as nobody --dir "$dir"
        has "$WORK/out.txt" "$expected" || fail "$file $mode root:$group: --check --as said: $(cat "$WORK/out.txt")"
    }
    advice="to let the group nogroup read it: chgrp nogroup"
    mode_case orvane_cfg.txt 640 nogroup 0 "nothing found (read as the user given with --as)"
    mode_case orvane_cfg.txt 600 root 1 "orvane_cfg.txt: cannot be read in \"$WORK/mode-orvane_cfg.txt-600-root\": Permission denied: the program stops with \"Could not load orvane_cfg.txt\"; $advice orvane_cfg.txt && chmod 640 orvane_cfg.txt"
    mode_case orvane_cfg.txt 640 root 1 "Permission denied: the program stops"
    mode_case orvane_cfg.txt 644 root 1 "(mode 0644), and it holds the administrator password: chgrp nogroup orvane_cfg.txt && chmod 640 orvane_cfg.txt"
    mode_case Setup.txt 600 root 1 "Setup.txt: cannot be read in \"$WORK/mode-Setup.txt-600-root\": Permission denied: the rules are off, so tarvik-service does not start (exit status 2) and the consoles run without them; $advice Setup.txt && chmod 640 Setup.txt"
    mode_case Setup.txt 644 root 0 "nothing found"
    mkdir -p "$WORK/mode-rules-toml"
    cp -p "$WORK/mode-Setup.txt-644-root/"* "$WORK/mode-rules-toml/"
    printf '[limits]\n' >"$WORK/mode-rules-toml/Rules.toml"
    chmod 600 "$WORK/mode-rules-toml/Rules.toml"
    expect_exit 1 "$SERVICE" --check --as nobody --dir "$WORK/mode-rules-toml"
    has "$WORK/out.txt" "Rules.toml: cannot be read in \"$WORK/mode-rules-toml\": Permission denied: the operator's rules are off, so tarvik-service does not start (exit status 2)" ||
        fail "an unreadable Rules.toml: --check --as said: $(cat "$WORK/out.txt")"
    # As root the same files pass, with a word on who else reads them.
    expect_exit 0 "$SERVICE" --check --dir "$WORK/mode-orvane_cfg.txt-640-nogroup"
    has "$WORK/out.txt" "note: read as root, who reads any file; --as USER" || fail "no note on reading as root"
    mkdir -m 700 "$WORK/closed"
    expect_exit 2 "$SERVICE" --check --as nobody --dir "$WORK/closed"
    has "$WORK/err.txt" "to let the group nogroup in: chgrp nogroup FOLDER && chmod 750 FOLDER" ||
        fail "a folder closed to the user: $(cat "$WORK/err.txt")"
    expect_exit 2 "$SERVICE" --check --as no-such-user-here --dir "$WORK/empty"
    has "$WORK/err.txt" "cannot read as the user given with --as: there is no such user" ||
        fail "an unknown user: $(cat "$WORK/err.txt")"

    expect_exit 2 setpriv --reuid=nobody --regid=nogroup --clear-groups "$SERVICE" --dir "$WORK/mode-Setup.txt-600-root"
    has "$WORK/err.txt" "Setup.txt in \"$WORK/mode-Setup.txt-600-root\": Permission denied" ||
        fail "an unreadable Setup.txt: stderr said: $(cat "$WORK/err.txt")"
fi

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
