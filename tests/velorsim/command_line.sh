#!/usr/bin/env bash
# velorsim's command line: help, mistakes, signals, the log on standard
# output, and that no password ever reaches its output.
# Usage: command_line.sh path/to/velorsim VERSION
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../support/lib.sh"

velorsim=$1
VELORSIM=$velorsim
version=$2
work_folder tarvik-velorsim
work=$WORK
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# expect_exit CODE PATTERN-IN-STDERR -- ARGS...: and no escape byte in
# what it printed, whatever the arguments and files held.
expect_exit() {
    local want=$1 pattern=$2
    shift 3
    local got=0
    timeout 10 "$velorsim" "$@" >"$work/out" 2>"$work/err" || got=$?
    [ "$got" -eq "$want" ] || fail "velorsim $*: exit $got, expected $want"
    grep -qF -- "$pattern" "$work/err" || fail "velorsim $*: stderr lacks '$pattern': $(cat -v "$work/err")"
    if grep -q $'\e' "$work/out" "$work/err"; then fail "velorsim $*: an escape byte reached the terminal"; fi
}

# expect_stop PID LOG REASON: velorsim ends by itself within 10 s, with
# status 0 and its stop line last in LOG.
expect_stop() {
    local pid=$1 status=124
    if poll_until 10 gone "$pid"; then
        status=0
        wait "$pid" || status=$?
    fi
    stop_background "$pid" KILL
    [ "$status" -eq 0 ] || fail "$3: exit $status"
    tail -n 1 "$2" | grep -q " note stopped: $3\$" || fail "no stop line after $3"
}

# hello PORT PASSWORD LISTENPORT: an "HLO" datagram sent from bash, built
# whole first so that it leaves in a single write.
hello() {
    local password=$2 listen=$3 pad
    pad=$((16 - ${#password}))
    {
        printf 'HLO\0'
        printf "\\x$(printf %02x $((listen & 255)))\\x$(printf %02x $((listen >> 8)))\\x05\\0"
        printf '%s' "$password"
        head -c "$pad" /dev/zero
    } >"$work/hello.bin"
    cat "$work/hello.bin" >"/dev/udp/127.0.0.1/$1"
}

# Help lists every option and succeeds; --version names the project's.
timeout 10 "$velorsim" --help >"$work/help" 2>&1 || fail "--help exit $?"
for option in --port --bind --password --password-file --scenario --log --exit-at-end --linger --version --help; do
    grep -qF -- "$option" "$work/help" || fail "--help does not list $option"
done
got=$(timeout 10 "$velorsim" --version 2>&1) || fail "--version exit $?"
[ "$got" = "velorsim $version" ] || fail "--version printed '$got', expected 'velorsim $version'"

# Mistakes are named and give status 2; failures to run give 1.
expect_exit 2 'unknown option "--bogus"' -- --bogus
expect_exit 2 '--port needs a value' -- --password x --port
expect_exit 2 '--port needs a number from 0 to 65535, not "70000"' -- --password x --port 70000
expect_exit 2 'no administrator password' -- --port 0
expect_exit 2 'cannot read the password file' -- --password-file "$work/missing"
expect_exit 2 '--bind needs a dotted IPv4 address' -- --password x --bind localhost
printf '# fine\n0 sta\n\n1 flags +warp\n' >"$work/bad.scn"
expect_exit 2 "$work/bad.scn: line 4: unknown flag \"warp\"" -- --password x --scenario "$work/bad.scn"
expect_exit 2 "cannot read the scenario \"$work/missing.scn\": No such file or directory" -- --password x --scenario "$work/missing.scn"
expect_exit 1 "cannot write the log \"$work/no/such/dir/log\": No such file or directory" -- --password x --port 0 --log "$work/no/such/dir/log"

# A folder is no file; a line that once crashed velorsim is refused with
# its reason.
expect_exit 2 "cannot read the scenario \"$work\": Is a directory" -- --password x --scenario "$work"
expect_exit 2 "cannot read the password file \"$work\": Is a directory" -- --password-file "$work"
printf '0 flags +game ""\n' >"$work/crash.scn"
expect_exit 2 "$work/crash.scn: line 1: flags changes are +name or -name, not \"\"" -- --password x --scenario "$work/crash.scn"
printf '0 flags ""\n' >"$work/empty.scn"
expect_exit 2 "$work/empty.scn: line 1: flags takes names or a number, not a quoted text" -- --password x --scenario "$work/empty.scn"

# Bytes of a file or an argument reach the terminal inert.
printf '0 \033]0;owned\007\033[2J\n' >"$work/escape.scn"
expect_exit 2 'line 1: unknown event "\x1B]0;owned\x07\x1B[2J"' -- --password x --scenario "$work/escape.scn"
expect_exit 2 'unknown option "--\x1B[2J"' -- $'--\e[2J'

# A running velorsim: its port cannot be taken twice; SIGTERM ends it
# cleanly; the password shows nowhere, right or wrong.
printf 'Zq9-secret\n' >"$work/password"
if start_velorsim "$work/run.log" --port 0 --password-file "$work/password" --log "$work/run.log"; then
    port=$VELORSIM_PORT
    expect_exit 1 "cannot listen on 127.0.0.1:$port" -- --password x --port "$port"
    hello "$port" Zq9-guess 29999
    hello "$port" Zq9-secret 29999
    poll_until 5 has "$work/run.log" 'password=ok'
    kill -TERM "$VELORSIM_PID"
    expect_stop "$VELORSIM_PID" "$work/run.log" SIGTERM
    grep -q '^[0-9]*\.[0-9][0-9][0-9] recv HLO port=29999 password=wrong$' "$work/run.log" || fail "no refused HLO line"
    grep -q '^[0-9]*\.[0-9][0-9][0-9] recv HLO port=29999 password=ok$' "$work/run.log" || fail "no accepted HLO line"
    if grep -q 'Zq9' "$work/run.log" "$work/run.log.out" "$work/run.log.err"; then fail "a password reached the output"; fi
fi

# Ctrl-C ends it cleanly too; without --log the lines go to standard output.
if start_velorsim "$work/stdout.log" --port 0 --password x; then
    kill -INT "$VELORSIM_PID"
    expect_stop "$VELORSIM_PID" "$work/stdout.log" SIGINT
fi

# With --exit-at-end and no scenario it ends --linger after the login.
if start_velorsim "$work/end.log" --port 0 --password x --exit-at-end --linger 200 --log "$work/end.log"; then
    hello "$VELORSIM_PORT" x 29999
    expect_stop "$VELORSIM_PID" "$work/end.log" "end of scenario"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "velorsim command line: all checks passed"
