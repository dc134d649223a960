#!/usr/bin/env bash
# The demo: Tarvik's terminal console against velorsim replaying a race
# night, both in one terminal (tmux): side by side on a wide terminal,
# Tarvik above velorsim's packet log otherwise. Quitting Tarvik (F10,
# Enter, Enter: File, Exit) ends both. It needs a terminal of at least
# 80 columns and 24 rows, and says so before starting when it is smaller.
#
#   scripts/demo.sh               install what is missing, build, run
#   scripts/demo.sh --headless [--log FILE]
#                                 run the whole race night unattended,
#                                 print a verdict rule by rule from
#                                 velorsim's log (exit 1 when a rule did
#                                 not hold), keep the log in FILE
#
# TARVIK_DEMO_BUILD=DIR uses the programs already built in DIR instead of
# installing and building.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source tests/support/lib.sh
fail() {
  echo "demo.sh: $*" >&2
  exit 1
}

headless=0
log_copy=""
while [ $# -gt 0 ]; do
  case $1 in
    --headless) headless=1 ;;
    --log)
      [ $# -ge 2 ] || { echo "demo.sh: --log needs a file" >&2; exit 2; }
      log_copy=$2
      shift
      ;;
    -h | --help)
      sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "demo.sh: unknown option '$1' (try --help)" >&2
      exit 2
      ;;
  esac
  shift
done

# The smallest terminal that shows both: Tarvik's seven lines with its
# menu bar and a row of chat history (14 rows), and a few lines of log.
min_columns=80
min_rows=24
# From this wide on the two stand side by side, each 80 columns or more.
side_by_side_columns=161

if [ $headless = 0 ]; then
  if ! { [ -t 0 ] && [ -t 1 ]; }; then
    echo "demo.sh: the demo needs a terminal to show Tarvik in (or use --headless)" >&2
    exit 1
  fi
  read -r rows columns < <(stty size)
  if [ "$columns" -lt $min_columns ] || [ "$rows" -lt $min_rows ]; then
    echo "demo.sh: the demo needs a terminal of at least ${min_columns}x${min_rows} (columns x rows);" \
      "this one is ${columns}x${rows}. Make it larger and run scripts/demo.sh again." >&2
    exit 1
  fi
else
  columns=100
  rows=40
fi

build=${TARVIK_DEMO_BUILD:-}
if [ -z "$build" ]; then
  scripts/install-deps.sh
  # The README's build folder, so that every command there works after the
  # demo too: the programs, without the tests.
  build=$root/build
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIK_TESTS=OFF >/dev/null
  programs=(tarvik tarvik-service velorsim)
  # grep reads to the end, so no broken pipe can hide the target.
  if ninja -C "$build" -t targets all | grep '^tarvik-gui:' >/dev/null; then programs+=(tarvik-gui); fi
  cmake --build "$build" --target "${programs[@]}"
fi
tarvik=$build/tarvik
velorsim=$build/tools/velorsim
for program in "$tarvik" "$velorsim"; do
  [ -x "$program" ] || { echo "demo.sh: $program is not built" >&2; exit 1; }
done

# Tarvik reads its settings from its working directory.
work_folder tarvik-demo
run=$WORK
cp examples/orvane_cfg.txt examples/Setup.txt "$run/"
cp examples/demo_rules.toml "$run/Rules.toml"
chmod 600 "$run/orvane_cfg.txt"
log=$run/velorsim.log

TMUX_SOCKET=$run/tmux.sock
finish() {
  tmux_ kill-server 2>/dev/null || true
  if [ -n "$log_copy" ] && [ -f "$log" ]; then cp "$log" "$log_copy"; fi
}
at_exit finish
trap 'exit 130' INT TERM HUP

# velorsim, on the port of the example settings; its pane follows its log,
# which the verdict reads.
VELORSIM=$velorsim
sim_options=(--password-file "$root/examples/velorsim_password.txt" --scenario "$root/examples/race_night.scn")
if [ $headless = 1 ]; then
  sim_options+=(--exit-at-end --linger 3000)
fi
start_velorsim "$log" "${sim_options[@]}"
printf -v tarvik_command '%q' "$tarvik"
printf -v follow_log 'tail -n +1 -f %q' "$log"
printf -v end_demo 'tmux -S %q kill-server' "$TMUX_SOCKET"

# The split, from the terminal's size (one row is tmux's status bar).
if [ "$columns" -ge $side_by_side_columns ]; then
  split=(-h -l $((columns - columns / 2 - 1)))
else
  # Tarvik gets 14 rows and more, up to 24; velorsim the rest, at least 7.
  tarvik_rows=$((rows - 1 - 1 - 8))
  [ $tarvik_rows -gt 24 ] && tarvik_rows=24
  split=(-v -l $((rows - 1 - 1 - tarvik_rows)))
fi

tmux_ -f /dev/null new-session -d -s demo -x "$columns" -y "$((rows - 1))" -c "$run" \
  "$tarvik_command; $end_demo"
tmux_ set-option -t demo status-style "bg=blue,fg=white"
tmux_ set-option -t demo status-left-length 200
tmux_ set-option -t demo status-left " Tarvik demo: H and S are typed for you; then try T, a message, Enter. F10, Enter, Enter (File, Exit) quits. "
tmux_ set-option -t demo status-right ""
tmux_ set-option -t demo window-status-format ""
tmux_ set-option -t demo window-status-current-format ""
tmux_ split-window "${split[@]}" -d -t demo -c "$run" \
  "echo '-- velorsim: every packet both ways --'; $follow_log"

# Open the link and greet the simulator once Tarvik asks for each.
wait_until 10 "Tarvik to start" pane_has demo:0.0 "Press H"
tmux_ send-keys -t demo:0.0 h
wait_until 10 "Tarvik to open its link" pane_has demo:0.0 "Press S"
tmux_ send-keys -t demo:0.0 s

if [ $headless = 0 ]; then
  TMUX="" tmux_ attach-session -t demo || true
  exit 0
fi

# Unattended: the scenario ends velorsim (about 50 seconds); then Tarvik
# is asked to quit the way an operator would.
wait_until 120 "the scenario to finish" has "$log" "note stopped"
quit=0
demo_ended() { ! tmux_ has-session -t demo 2>/dev/null; }
if exit_through_menu demo:0.0 && poll_until 5 demo_ended; then quit=1; fi

# The verdict, rule by rule, from what velorsim saw.
failures=0
verdict() {  # held (0 or 1), description
  if [ "$1" = 1 ]; then
    echo "ok    $2"
  else
    echo "FAIL  $2"
    failures=$((failures + 1))
  fi
}
seen() { grep -qE "$1" "$log" && echo 1 || echo 0; }
unseen() { grep -qE "$1" "$log" && echo 0 || echo 1; }
first_line() { grep -nE "$1" "$log" | head -n 1 | cut -d: -f1; }
before() {  # the first line matching $1 comes before the first matching $2
  local a b
  a=$(first_line "$1")
  b=$(first_line "$2")
  [ -n "$a" ] && [ -n "$b" ] && [ "$a" -lt "$b" ] && echo 1 || echo 0
}

echo "demo race night, as velorsim saw it:"
verdict "$(seen 'recv HLO port=29999 password=ok')" "Tarvik logs in with the administrator password"
verdict "$(seen 'recv SST$')" "and asks for the simulator's state"
verdict "$(unseen 'password=demo|"demo"')" "the password never shows in the log"
verdict "$(seen 'recv MST text="Welcome to the Tarvik demo server, have a clean race!"')" \
  "welcome: a rise in connections is welcomed in the chat"
verdict "$(before 'recv MTC conn=3 text="Please do not vote yet, the race has only just started."' 'recv VTC$')" \
  "vote guard: the early vote gets the private reply, then is cancelled"
verdict "$(unseen 'recv MTC conn=2')" "vote guard: the vote after the first result is left alone"
verdict "$(before 'recv MST text="This track is not allowed here: changing track."' 'recv MST text="/track RV1"')" \
  "track rule: the disallowed track is announced, then corrected to RV1"
verdict "$(seen 'recv MST text="Join the Tarvik demo league: example.org"')" \
  "schedule: the message of Rules.toml goes out on its schedule"
verdict "$(seen 'recv MST text="Clean racing, no ramming. Track: KX1"')" "chat command: \"!rules\" is answered"
verdict "$(seen 'recv MST text="Chris, mind your language \(1/3\)"')" \
  "word filter: bad language earns the speaker a warning"
verdict "$(seen 'recv ACK$')" "keep-alives flow after 30 seconds"
verdict "$quit" "F10, Enter, Enter (File, Exit) ends Tarvik"
if [ $failures -ne 0 ]; then
  echo "demo.sh: $failures of the checks above did not hold" >&2
  exit 1
fi
echo "every rule held"
