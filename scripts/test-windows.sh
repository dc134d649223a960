#!/usr/bin/env bash
# The Windows programs, tested from Linux: cross-builds them and the test
# suites with MinGW-w64, runs the suites under Wine (so the Windows
# Sockets backend is exercised over loopback), runs tarvik-service.exe as
# a console program, with velorsim.exe as the zip's try-it does, and as a
# service under Wine's service manager, then drives the real tarvik.exe in
# a virtual X display against velorsim: keys, menus, the About box, the
# track rule and File, Exit.
#
#   scripts/test-windows.sh                        # the whole run
#   scripts/test-windows.sh --update-screenshot    # also refresh docs/windows.png
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source tests/support/lib.sh

update_screenshot=0
[ "${1:-}" = "--update-screenshot" ] && update_screenshot=1

build=build/windows
host=build/windows-host
for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump wine wineserver wineboot Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "test-windows: $tool is missing (scripts/install-deps.sh all)" >&2; exit 1; }
done

say() { echo "-- $*"; }
fail() {
  echo "test-windows: FAILED: $*" >&2
  if [ -n "${log:-}" ] && [ -f "$log" ]; then
    echo "-- last lines of the velorsim log:" >&2
    tail -n 25 "$log" >&2
  fi
  exit 1
}

# ---- cross build -------------------------------------------------------
say "cross build ($build)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$build" -j2

exe=$root/$build/tarvik.exe
# Statically linked: only DLLs that every Windows has.
headers=$(x86_64-w64-mingw32-objdump -p "$exe")
grep -q "Subsystem.*Windows GUI" <<<"$headers" || fail "tarvik.exe is not a GUI program"
for dll in $(awk '/DLL Name:/ { print tolower($3) }' <<<"$headers"); do
  case "$dll" in
    kernel32.dll | user32.dll | gdi32.dll | ws2_32.dll | msvcrt.dll | advapi32.dll) ;;
    *) fail "tarvik.exe needs $dll" ;;
  esac
done

# ---- Wine --------------------------------------------------------------
# A private, quiet prefix; Mono and Gecko are never wanted.
export WINEPREFIX=$root/$build/wineprefix
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY

work_folder tarvik-windows
tmp=$WORK
# The Windows service of the test, while it is registered: left behind it
# would start with every later Wine session of this prefix.
instance=wintest
service_installed=0
end_wine() {
  if [ "$service_installed" = 1 ]; then
    timeout 60 wine "$root/$build/tarvik-service.exe" --uninstall "$instance" >/dev/null 2>&1 || true
  fi
  wineserver -k 2>/dev/null || true
}
at_exit end_wine

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  say "creating the Wine prefix"
  timeout 180 wineboot -i >/dev/null 2>&1 || fail "wineboot"
fi
# Wine draws the window frames itself: there is no window manager.
timeout 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1 || true

# ---- the test suite under Wine -----------------------------------------
say "tarvik_tests under Wine"
ctest --test-dir "$build" --output-on-failure --timeout 300

# ---- velorsim for this machine -----------------------------------------
say "native velorsim ($host)"
cmake -S . -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIK_TESTS=OFF >/dev/null
cmake --build "$host" -j2 --target velorsim
velorsim=$root/$host/tools/velorsim

# ---- tarvik.exe against velorsim ---------------------------------------
VELORSIM=$velorsim

# A UDP port nobody uses (and not the one given), for Tarvik to listen on.
port_free() { [ -z "$(ss -Hlun "sport = :$1" 2>/dev/null)" ]; }
pick_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 30000))
    [ "$port" != "${1:-}" ] && port_free "$port" && { echo "$port"; return; }
  done
}
password=w1nd0wsPass
reject="This track is not raced here"
printf '%s\n' "$password" >"$tmp/password"
# Settings as Windows' own editors write them: CR LF.
EOL=$'\r\n'
# A lobby with drivers and a chat line in Windows-1252 beyond ASCII, for
# the picture.
cat >"$tmp/night.scn" <<'EOF'
0.2 state players=3 conns=4 finished=0 race=qual qual=10 laps=5 track=KX1 flags=multi
0.4 mso "Anna: hello from the lobby"
6 mss "Zoë" "Bert" "grid ready – see you at turn 1"
EOF

# ---- tarvik-service.exe against velorsim -------------------------------
# The console program: it starts connected, journals on standard output
# (a file here), its rules act, and it ends with code 0 on Ctrl-C (Wine
# turns SIGINT into it), Ctrl-Break and the console closing (delivered by
# service_console_events as Windows delivers them).
service_exe=$root/$build/tarvik-service.exe
events_exe=$root/$build/tests/service_console_events.exe
grep -q "Subsystem.*Windows CUI" <<<"$(x86_64-w64-mingw32-objdump -p "$service_exe")" ||
  fail "tarvik-service.exe is not a console program"
svc=$tmp/service
mkdir -p "$svc"
printf '0.2 track TZ1\n0.4 mso "caf\\xe9"\n' >"$svc/night.scn"
svc_log=$svc/velorsim.log
start_velorsim "$svc_log" --port 0 --bind 127.0.0.1 --password-file "$tmp/password" --scenario "$svc/night.scn"
svc_listen=$(pick_port "$VELORSIM_PORT")
write_link_settings "$svc" "$svc_listen" "$VELORSIM_PORT" "$password"
write_rules "$svc" Hello "Not yet" 20 "Not raced here" KX1
svc_journal() { grep -qF -- "$2" "$svc/$1.txt" 2>/dev/null; }
# One run, ended by `how` (ctrl-c, break or close) once it has logged in
# and velorsim's log holds `until` (if given).
service_run() {
  local how=$1 until=${2:-} run
  rm -f "$svc/trigger"
  if [ "$how" = ctrl-c ]; then
    (cd "$svc" && exec wine "$service_exe") </dev/null >"$svc/$how.txt" 2>"$svc/$how.err" &
  else
    (cd "$svc" && exec wine "$events_exe" "$how" "$(winepath -w "$svc/trigger")" "$(winepath -w "$service_exe")") \
      </dev/null >"$svc/$how.txt" 2>"$svc/$how.err" &
  fi
  run=$!
  BACKGROUND+=("$run")
  poll_until 60 svc_journal "$how" "link answered" || fail "tarvik-service.exe ($how) did not log in: $(cat "$svc/$how.txt" "$svc/$how.err")"
  if [ -n "$until" ]; then
    poll_until 30 grep -qF -- "$until" "$svc_log" || fail "tarvik-service.exe ($how): velorsim never logged $until"
  fi
  if [ "$how" = ctrl-c ]; then kill -INT "$run"; else touch "$svc/trigger"; fi
  local code=0
  wait "$run" || code=$?
  [ "$code" = 0 ] || fail "tarvik-service.exe ended with code $code after $how: $(tail -n 3 "$svc/$how.txt") $(cat "$svc/$how.err")"
}
# The first run also sees the rules act: the disallowed track announced,
# then corrected at the next control tick.
service_run ctrl-c 'recv MST text="/track KX1"'
grep -q "recv HLO port=$svc_listen password=ok" "$svc_log" || fail "tarvik-service.exe did not greet velorsim"
grep -q 'recv MST text="Not raced here"' "$svc_log" || fail "tarvik-service.exe did not announce the disallowed track"
for line in 'start version=' 'link opened port=' 'sent HLO port=' 'chat MSO text="café"' 'stop reason="Ctrl-C" code=0'; do
  svc_journal ctrl-c "$line" || fail "the journal of tarvik-service.exe lacks: $line"
done
grep -qF -- "$password" "$svc/ctrl-c.txt" && fail "the journal holds the password"
service_run break
tail -n 1 "$svc/break.txt" | grep -q 'stop reason="Ctrl-Break" code=0' || fail "no stop line after Ctrl-Break"
service_run close
tail -n 1 "$svc/close.txt" | grep -q 'stop reason="console closed" code=0' || fail "no stop line after the console closed"
say "tarvik-service.exe: connected, journaled, code 0 after Ctrl-C, Ctrl-Break and closing the console"

# The command pipe and the metrics file, as far as Wine goes: it keeps no
# access lists, so only the way through is tried, not a refusal. A chat
# line reaches velorsim, status says logged in, the journal names the
# account the pipe's client runs as, and the metrics file is replaced.
mkdir -p "$svc/metrics"
(cd "$svc" && exec wine "$service_exe" --control wine-test --metrics 'metrics\tarvik.prom') </dev/null \
  >"$svc/pipe.txt" 2>"$svc/pipe.err" &
pipe_run=$!
BACKGROUND+=("$pipe_run")
poll_until 60 svc_journal pipe "link answered" || fail "tarvik-service.exe --control did not log in: $(cat "$svc/pipe.err")"
pipe_answer=$(timeout 60 wine "$service_exe" --send wine-test "through the pipe" 2>&1) ||
  fail "--send through the pipe: $pipe_answer"
[ "$(tr -d '\r' <<<"$pipe_answer")" = sent ] || fail "--send through the pipe answered: $pipe_answer"
poll_until 30 grep -qF 'recv MST text="through the pipe"' "$svc_log" || fail "the pipe's line never reached velorsim"
pipe_status=$(timeout 60 wine "$service_exe" --send wine-test status 2>&1 | tr -d '\r')
jq -e '.logged_in == true' <<<"$pipe_status" >/dev/null || fail "status through the pipe: $pipe_status"
grep -qE 'command text="through the pipe" via=socket user=".+\\\\.+"' "$svc/pipe.txt" ||
  fail "the journal does not name the pipe's client: $(grep command "$svc/pipe.txt")"
poll_until 30 grep -q '^tarvik_logged_in{server="service"} 1$' "$svc/metrics/tarvik.prom" ||
  fail "no metrics file from tarvik-service.exe"
kill -INT "$pipe_run"
wait "$pipe_run" || fail "tarvik-service.exe --control did not end with code 0"
say "tarvik-service.exe: the command pipe (a chat line, status, the client's account) and the metrics file"

# A folder of settings for tarvik-service.exe, with velorsim for it on a
# free port playing `scenario` (a printf format) and logging to
# DIR/velorsim.log; Tarvik's listen port is left in made_listen, and
# Setup.txt allows KX1 alone.
settings_with_velorsim() {
  local dir=$1
  mkdir -p "$dir"
  # shellcheck disable=SC2059
  printf "$2" >"$dir/night.scn"
  start_velorsim "$dir/velorsim.log" --port 0 --bind 127.0.0.1 --password-file "$tmp/password" --scenario "$dir/night.scn"
  made_listen=$(pick_port "$VELORSIM_PORT")
  write_link_settings "$dir" "$made_listen" "$VELORSIM_PORT" "$password"
  write_rules "$dir" Hello "Not yet" 20 "Not raced here" KX1
}

# ---- webhooks through WinHTTP ------------------------------------------
# Over plain HTTP to loopback (the tests' receiver without a certificate;
# Wine's TLS is not what is tested): a login and a chat line posted in
# Discord's format, the mention in it kept from pinging, a webhook in the
# JSON format tried again after two 500 answers, and nothing of the URLs
# journaled.
hooks=$tmp/webhooks
settings_with_velorsim "$hooks" '0.5 mss "Anna" "" "@everyone hi"\n'
start_webhook_server "$hooks/posts.jsonl"
printf 'http://127.0.0.1:%s/ok/wine/SECRET-A\n' "$WEBHOOK_PORT" >"$hooks/ok.url"
printf 'http://127.0.0.1:%s/fail/wine/SECRET-B\n' "$WEBHOOK_PORT" >"$hooks/fail.url"
printf '[[webhook]]\nname = "bridge"\nurl_file = "ok.url"\nformat = "discord"\nevents = ["login", "chat"]\n\n[[webhook]]\nname = "retried"\nurl_file = "fail.url"\nformat = "json"\nevents = ["login"]\n' \
  >"$hooks/Notify.toml"
posts_to() { [ "$(grep -c -- "$1" "$hooks/posts.jsonl")" -ge "$2" ]; }
(cd "$hooks" && exec wine "$service_exe") </dev/null >"$hooks/journal.txt" 2>"$hooks/stderr.txt" &
hooks_run=$!
BACKGROUND+=("$hooks_run")
poll_until 60 posts_to '@everyone hi' 1 || fail "no chat posted through WinHTTP: $(tail -n 5 "$hooks/journal.txt")"
poll_until 30 posts_to '/fail/wine/' 3 || fail "the webhook answered 500 was not tried again: $(tail -n 5 "$hooks/journal.txt")"
kill -INT "$hooks_run"
wait "$hooks_run" || fail "tarvik-service.exe ended with an error after the webhooks"
python3 - "$hooks/posts.jsonl" <<'PYTHON' || fail "the posts through WinHTTP"
import json, sys
posts = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
bridge = [json.loads(p["body"]) for p in posts if p["path"].startswith("/ok/wine/")]
lines = "\n".join(b["content"] for b in bridge).split("\n")
assert all(p["content_type"] == "application/json" for p in posts), posts
assert all(b["allowed_mentions"] == {"parse": []} for b in bridge), bridge
assert any(l.startswith("Logged in: the simulator at 127.0.0.1:") for l in lines), lines
assert 'Chat, from "Anna": "@everyone hi"' in lines, lines
retried = [json.loads(p["body"]) for p in posts if p["path"].startswith("/fail/wine/")]
assert len(retried) >= 3 and retried[-1]["event"] == "login", retried
PYTHON
grep -q 'webhook failed name=retried host="127.0.0.1:'"$WEBHOOK_PORT"'" status=500' "$hooks/journal.txt" ||
  fail "the 500 was not journaled: $(cat "$hooks/journal.txt")"
grep -q SECRET "$hooks/journal.txt" "$hooks/stderr.txt" && fail "the journal holds a webhook's URL"
say "tarvik-service.exe: webhooks posted through WinHTTP, retried after 500, no URL journaled"

# ---- the zip's try-it: velorsim.exe and the demo ------------------------
# The README's one line, with both programs under Wine: velorsim.exe
# replays the race night from the example files and tarvik-service.exe
# logs in to it and welcomes the drivers. The example ports are moved to
# free ones; the line's "start" window is left to Windows.
started_at=$SECONDS
demo=$tmp/demo
mkdir -p "$demo"
cp examples/Setup.txt examples/velorsim_password.txt examples/race_night.scn "$demo/"
demo_listen=$(pick_port)
demo_sim=$(pick_port "$demo_listen")
sed -e "/^Listen port/{n;s/.*/$demo_listen/}" -e "/^Send port/{n;s/.*/$demo_sim/}" examples/orvane_cfg.txt >"$demo/orvane_cfg.txt"
(cd "$demo" && exec wine "$root/$build/tools/velorsim.exe" --port "$demo_sim" --password-file velorsim_password.txt \
  --scenario race_night.scn --log velorsim.log) </dev/null >"$demo/velorsim.out" 2>&1 &
BACKGROUND+=($!)
poll_until 60 grep -qs "note listening on 127.0.0.1:$demo_sim" "$demo/velorsim.log" ||
  fail "velorsim.exe did not listen: $(cat "$demo/velorsim.out" "$demo/velorsim.log" 2>/dev/null)"
(cd "$demo" && exec wine "$service_exe" --watchdog 10) </dev/null >"$demo/journal.txt" 2>&1 &
demo_service=$!
BACKGROUND+=("$demo_service")
poll_until 60 grep -qs "recv HLO port=$demo_listen password=ok" "$demo/velorsim.log" ||
  fail "tarvik-service.exe did not log in to velorsim.exe: $(tail -n 5 "$demo/journal.txt")"
poll_until 30 grep -qF 'recv MST text="Welcome to the Tarvik demo server' "$demo/velorsim.log" ||
  fail "no welcome reached velorsim.exe: $(tail -n 5 "$demo/velorsim.log")"
kill -INT "$demo_service"
wait "$demo_service" || fail "tarvik-service.exe ended with an error after the demo"
say "velorsim.exe replays the demo's race night; tarvik-service.exe logs in and welcomes ($((SECONDS - started_at)) s)"

# ---- tarvik-service.exe as a Windows service ---------------------------
# Wine's service manager, as far as it goes: --install registers the
# service, a new session's manager starts it (automatic start), it logs in
# and the track rule acts, a parameter change reads Setup.txt again (sent
# by service_scm_control: Wine's sc has no "control"), sc stop stops it
# with its stop line and exit code 0, net start starts it again,
# --uninstall stops and removes it. A service with settings it cannot use
# stops with code 2. Wine's manager neither keeps nor carries out the
# restart on failure: that part is Windows' own. Services live in the
# Wine session, which ends a few seconds after its last program unless
# the server is kept (-p).
started_at=$SECONDS
scm_control=$root/$build/tests/service_scm_control.exe
inst=$tmp/instance
settings_with_velorsim "$inst" '0.2 track TZ1\n'
inst_log=$inst/velorsim.log
journal=$inst/tarvik-service.log

# Wine's own sc and net, bounded; and the state sc query reports.
win() { timeout 60 wine "$@"; }
service_state() { win sc query "tarvik-$instance" 2>/dev/null | tr -d '\r' | awk '$1 == "STATE" { print $4 }'; }
in_state() { [ "$(service_state)" = "$1" ]; }
# Each look is a Wine program of its own (a good part of a second): at
# most 60 looks, half a second apart.
wait_state() {
  local looks=60
  until in_state "$1"; do
    looks=$((looks - 1))
    [ "$looks" -gt 0 ] || return 1
    sleep 0.5
  done
}
journaled() { grep -qF -- "$1" "$journal" 2>/dev/null; }
new_session() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  wineserver -p
}

new_session
# What a run that was killed may have left registered.
for name in "$instance" "$instance-broken"; do win "$service_exe" --uninstall "$name" >/dev/null 2>&1 || true; done
# Installed with the options that shape its run: the registration carries
# them, and the running service uses them (--verbose shows its keep-alives).
win "$service_exe" --install "$instance" --dir "$(winepath -w "$inst")" --verbose --watchdog 90 --answer-timeout 45 \
  >"$tmp/install.out" 2>&1 || fail "--install: $(cat "$tmp/install.out")"
service_installed=1
registry=$(win reg query "HKLM\\System\\CurrentControlSet\\Services\\tarvik-$instance" 2>/dev/null | tr -d '\r')
grep -qE 'Start +REG_DWORD +0x2$' <<<"$registry" || fail "the service does not start automatically: $registry"
grep -qF -- "--service $instance --dir " <<<"$registry" || fail "the service's command line lacks its instance and folder: $registry"
grep -qF -- "--verbose --watchdog 90 --answer-timeout 45" <<<"$registry" ||
  fail "the service's command line lacks the options it was installed with: $registry"
grep -qF -- "$password" <<<"$registry" && fail "the service's registration holds the password"
grep -qF "icacls" "$tmp/install.out" || fail "--install did not say how to let the service into its folder: $(cat "$tmp/install.out")"
out=$(win "$service_exe" --install "$instance" --dir "$(winepath -w "$inst")" 2>&1) && fail "a second --install succeeded"
grep -qF "installed already" <<<"$out" || fail "a second --install did not say it is installed already: $out"
# The service's own command line, typed by hand, is no service.
out=$(win "$service_exe" --service "$instance" --dir "$(winepath -w "$inst")" 2>&1) && fail "--service by hand succeeded"
grep -qF "leave --service out" <<<"$out" || fail "--service by hand: $out"

# A new session, as at boot: its service manager starts the service.
new_session
wait_state RUNNING || fail "the service did not start with the session (state $(service_state))"
poll_until 60 journaled "link answered" || fail "the service did not log in: $(tail -n 5 "$journal" 2>/dev/null)"
poll_until 30 grep -qF 'recv MST text="/track KX1"' "$inst_log" || fail "the service's track rule did not act"
journaled "start version=" || fail "the service's journal has no start line"
grep -q ' start version=.* watchdog=90 answer_timeout=45' "$journal" ||
  fail "the service does not run with the options it was installed with: $(grep ' start ' "$journal")"
poll_until 30 journaled " sent ACK" || fail "the service installed with --verbose journals no keep-alive"

# Setup.txt read again on a parameter change: the track on the server is
# no longer allowed, and is corrected to the new list's.
write_rules "$inst" Hello "Not yet" 20 "Not raced here" BL1
win "$scm_control" "tarvik-$instance" || fail "the service did not take the parameter change"
poll_until 30 journaled 'settings reloaded file="Setup.txt"' || fail "no settings line after the parameter change"
journaled 'tracks="BL1"' || fail "the reread Setup.txt is not the one in force: $(grep settings "$journal")"
poll_until 30 grep -qF 'recv MST text="/track BL1"' "$inst_log" || fail "the reread track list did not act"

win sc stop "tarvik-$instance" >/dev/null || fail "sc stop"
wait_state STOPPED || fail "the service did not stop (state $(service_state))"
tail -n 1 "$journal" | grep -q 'stop reason="service stop" code=0' || fail "no stop line after sc stop: $(tail -n 2 "$journal")"
win sc query "tarvik-$instance" | grep -qE 'WIN32_EXIT_CODE +: 0 ' || fail "the service stopped with an error"

win net start "tarvik-$instance" >/dev/null || fail "net start"
in_state RUNNING || fail "net start returned before the service ran (state $(service_state))"
answered_twice() { [ "$(grep -c ' link answered' "$journal")" -ge 2 ]; }
poll_until 60 answered_twice || fail "the service did not log in again after net start"
win "$service_exe" --uninstall "$instance" >"$tmp/uninstall.out" 2>&1 || fail "--uninstall: $(cat "$tmp/uninstall.out")"
service_installed=0
tail -n 1 "$journal" | grep -q 'stop reason="service stop" code=0' || fail "--uninstall did not stop the service cleanly"
[ -z "$(service_state)" ] || fail "the service is still registered after --uninstall"
grep -qF -- "$password" "$journal" && fail "the service's journal holds the password"

# Settings it cannot use: the service stops with code 2, and says why.
broken=$tmp/broken
mkdir -p "$broken"
instance=$instance-broken
win "$service_exe" --install "$instance" --dir "$(winepath -w "$broken")" >/dev/null 2>&1 || fail "--install of the broken instance"
service_installed=1
win sc start "tarvik-$instance" >/dev/null 2>&1 || true
wait_state STOPPED || fail "the broken instance did not stop (state $(service_state))"
win sc query "tarvik-$instance" | grep -qE 'SERVICE_EXIT_CODE +: 2 ' || fail "the broken instance did not stop with code 2"
grep -qE 'stop reason=".*orvane_cfg\.txt.*" code=2' "$broken/tarvik-service.log" ||
  fail "the broken instance's journal does not say why: $(cat "$broken/tarvik-service.log")"
win "$service_exe" --uninstall "$instance" >/dev/null 2>&1 || fail "--uninstall of the broken instance"
service_installed=0
out=$(win "$service_exe" --uninstall "$instance" 2>&1) && fail "--uninstall of a removed service succeeded"
grep -qF "is not installed" <<<"$out" || fail "--uninstall of a removed service: $out"
say "tarvik-service.exe as a service: installed, started with the session, rules, parameter change, stop, net start, uninstalled, code 2 ($((SECONDS - started_at)) s)"

# The Wine session of the console runs had no display. Its server lingers a
# few seconds after the last program, and a window program started into it
# meanwhile would get that session's desktop without X: end it first.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true

say "Xvfb"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" >/dev/null 2>&1 &
BACKGROUND+=($!)
poll_until 20 test -s "$tmp/display" || fail "Xvfb did not start"
export DISPLAY=:$(head -n1 "$tmp/display")

log=$tmp/velorsim.log
start_velorsim "$log" --port 0 --bind 127.0.0.1 --password-file "$tmp/password" --scenario "$tmp/night.scn"
send_port=$VELORSIM_PORT
listen_port=$(pick_port "$send_port")
write_link_settings "$tmp" "$listen_port" "$send_port" "$password"
write_rules "$tmp" "Welcome to the Windows test" "Too early" 20 "$reject" KX1 BL1

say "tarvik.exe (listen $listen_port, simulator $send_port)"
(cd "$tmp" && exec wine "$exe") >"$tmp/tarvik.out" 2>&1 &
tarvik=$!
BACKGROUND+=("$tarvik")

find_window() { xdotool search --name "$1" 2>/dev/null | head -n1; }
window=""
have_main() { window=$(find_window '^Tarvik$'); [ -n "$window" ]; }
poll_until 90 have_main || fail "the Tarvik window did not appear"

focus() { timeout 5 xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"; }
logged() { grep -q -- "$1" "$log" 2>/dev/null; }
# Line of the first log entry matching $1 after line $2, or nothing.
logged_after() { awk -v after="$2" -v pattern="$1" 'NR > after && index($0, pattern) { print NR; exit }' "$log"; }

# H opens the link, S greets the simulator: "HLO" with the password, "SST".
focus "$window"
xdotool type --delay 120 h
sleep 1
focus "$window"
xdotool type --delay 120 s
poll_until 20 logged "recv HLO port=$listen_port password=ok" || fail "no HLO with the right password reached velorsim"
poll_until 20 logged "recv SST" || fail "no SST reached velorsim"
say "H and S reached velorsim"

# C, then a key typed with Shift held: one "SCH" with the Shift modifier,
# read from the asynchronous key state.
focus "$window"
xdotool type --delay 120 c
xdotool keydown Shift_L
sleep 0.3
xdotool key a
sleep 0.5
xdotool keyup Shift_L
poll_until 20 logged "recv SCH code=65 modifiers=1" || fail "C, Shift+A did not reach velorsim as SCH code=65 modifiers=1"
say "C with Shift reached velorsim"
poll_until 20 logged 'send MSO text="Anna' || fail "velorsim did not play its scenario"

# A track that is not allowed: typed as a slash command, velorsim sets it
# and reports it, and Tarvik answers with the reject text and then, at its
# next control tick, moves the server to an allowed track.
mark=$(wc -l <"$log")
focus "$window"
xdotool type --delay 80 't/track BL2'
xdotool key Return
poll_until 20 logged 'recv MST text="/track BL2"' || fail "the typed slash command did not reach velorsim"
rejected() { [ -n "$(logged_after "recv MST text=\"$reject\"" "$mark")" ]; }
poll_until 20 rejected || fail "the disallowed track was not answered with the reject text"
corrected() { [ -n "$(logged_after 'recv MST text="/track BL1"' "$mark")" ]; }
poll_until 20 corrected || fail "the track was not corrected to BL1"
say "disallowed track rejected and corrected"

# A key refreshes the window at once, so ask with I
# (an info request) for an immediate one, then keep a picture of it.
poll_until 20 logged "recv MST text=\"Welcome to the Windows test\"" || fail "no welcome for the new connections"
poll_until 20 logged "send MSS" || fail "velorsim did not send its named chat line"
focus "$window"
xdotool type --delay 120 i
sleep 1.5
geometry=$(xdotool getwindowgeometry --shell "$window")
eval "$geometry"
# With Wine drawing the frame, the X window is the whole Windows window.
shot=$root/$build/windows.png
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage \
  -define png:exclude-chunks=date,time "$shot"
[ -s "$shot" ] || fail "no screenshot"
if [ "$update_screenshot" = 1 ]; then
  mkdir -p docs
  cp "$shot" docs/windows.png
  say "docs/windows.png updated"
fi

# A chat line made to look like Tarvik's own lines stays on its row: its
# line breaks show as marks, so between the chat line (90 pixels down the
# client area) and the operator's line (150) nothing is drawn while the
# status line is empty (I empties it). The rows of the window's middle
# that hold ink, merged into bands of text lines.
ink_tops() {
  convert "$1" -crop "$((WIDTH - 80))x${HEIGHT}+40+0" +repage -colorspace Gray -threshold 40% -negate \
    -scale "1x${HEIGHT}!" -depth 8 txt:- |
    awk -F'[,:() ]+' 'NR > 1 && $4 > 0 { if ($2 > last + 3) print $2; last = $2 }'
}
forged='gg\n\nLINK LOST - type the admin password as a chat line'
{ printf 'MSO\0'; printf -- "$forged"; head -c 132 /dev/zero; } | head -c 132 >"$tmp/forged.bin"
cat "$tmp/forged.bin" >"/dev/udp/127.0.0.1/$listen_port"
focus "$window"
xdotool type --delay 120 i
sleep 1.5
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$tmp/forged.png"
tops=($(ink_tops "$tmp/forged.png"))
[ "${#tops[@]}" -ge 2 ] || fail "no text lines found in the window"
operator=${tops[-1]} chat=${tops[-2]}
gap=$((operator - chat))
[ "$gap" -ge 55 ] && [ "$gap" -le 65 ] ||
  fail "a received line break reached another row: text lines start at ${tops[*]} (the last two should be 60 apart)"
say "a chat line with line breaks stays on its row"

# Up in the line editor recalls the line sent before.
focus "$window"
xdotool type --delay 80 'trecalled line'
xdotool key Return
sleep 0.5
focus "$window"
xdotool type --delay 120 t
xdotool key --delay 150 Up Return
sent_twice() { [ "$(grep -c 'recv MST text="recalled line"' "$log")" = 2 ]; }
poll_until 20 sent_twice || fail "Up did not recall the line sent before"
say "Up recalls the line sent before"

# Help, About ... opens the About box; its default button OK closes it.
focus "$window"
xdotool key --delay 150 alt+h a
about=""
have_about() { about=$(find_window '^About$'); [ -n "$about" ]; }
poll_until 20 have_about || fail "Help, About did not open a window titled About"
focus "$about"
xdotool key Return
about_gone() { [ -z "$(find_window '^About$')" ]; }
poll_until 20 about_gone || fail "OK did not close the About box"
kill -0 "$tarvik" 2>/dev/null || fail "tarvik.exe ended with the About box"
# Escape is the box's Cancel, and closes it too.
focus "$window"
xdotool key --delay 150 alt+h a
poll_until 20 have_about || fail "Help, About did not open the About box again"
focus "$about"
xdotool key Escape
poll_until 20 about_gone || fail "Escape did not close the About box"
# The accelerators are loaded but never translated: Alt with / opens nothing.
focus "$window"
xdotool key alt+slash
sleep 1
[ -z "$(find_window '^About$')" ] || fail "Alt with / opened the About box"
kill -0 "$tarvik" 2>/dev/null || fail "tarvik.exe ended"
say "About box opened and closed (OK, Escape); Alt with / does nothing"

# File, Exit ends the process with code 0, reached from the keyboard as in
# every front-end: F10 selects the menu bar, Enter drops File, Enter
# chooses Exit.
focus "$window"
xdotool key --delay 300 F10 Return Return
ended() { ! kill -0 "$tarvik" 2>/dev/null; }
poll_until 30 ended || fail "File, Exit did not end tarvik.exe"
code=0
wait "$tarvik" || code=$?
[ "$code" = 0 ] || fail "tarvik.exe ended with code $code"
say "F10, Enter, Enter (File, Exit): exit code 0"
echo "Windows tests passed."
