#!/usr/bin/env bash
# The demo: Tarvik's terminal console against velorsim replaying a race
# night, side by side in one terminal (tmux): Tarvik above, velorsim's
# packet log below. Quitting Tarvik (F10, File, Exit) ends both.
#
#   scripts/demo.sh               install what is missing, build, run
#   scripts/demo.sh --headless --log FILE
#                                 run the whole scenario unattended, copy
#                                 velorsim's log to FILE, and exit (tests)
#
# TARVIK_DEMO_BUILD=DIR uses the programs already built in DIR instead of
# installing and building.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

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
      sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "demo.sh: unknown option '$1' (try --help)" >&2
      exit 2
      ;;
  esac
  shift
done

if [ $headless = 0 ] && ! { [ -t 0 ] && [ -t 1 ]; }; then
  echo "demo.sh: the demo needs a terminal to show Tarvik in (or use --headless)" >&2
  exit 1
fi

build=${TARVIK_DEMO_BUILD:-}
if [ -z "$build" ]; then
  scripts/install-deps.sh
  build=$root/build/demo
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIK_TESTS=OFF >/dev/null
  cmake --build "$build" --target tarvik velorsim
fi
tarvik=$build/tarvik
velorsim=$build/tools/velorsim
for program in "$tarvik" "$velorsim"; do
  [ -x "$program" ] || { echo "demo.sh: $program is not built" >&2; exit 1; }
done

# Tarvik reads its settings from its working directory.
run=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-demo.XXXXXX")
cp examples/orvane_cfg.txt examples/Setup.txt "$run/"
chmod 600 "$run/orvane_cfg.txt"
log=$run/velorsim.log
: >"$log"

server="tarvik-demo-$$"
tmux_() { tmux -L "$server" -f /dev/null "$@"; }
finish() {
  tmux_ kill-server 2>/dev/null || true
  if [ -n "$log_copy" ] && [ -f "$log" ]; then cp "$log" "$log_copy"; fi
  rm -rf "$run"
}
trap finish EXIT
trap 'exit 130' INT TERM HUP

# velorsim prints its log in the lower pane and keeps a copy for --log.
sim_options=(--password-file "$root/examples/velorsim_password.txt" --scenario "$root/examples/race_night.scn")
if [ $headless = 1 ]; then
  sim_options+=(--exit-at-end --linger 3000)
fi
printf -v sim_command '%q ' "$velorsim" "${sim_options[@]}"
printf -v tarvik_command '%q' "$tarvik"

tmux_ new-session -d -s demo -x 100 -y 40 -c "$run" \
  "$tarvik_command; tmux -L $server kill-server"
tmux_ set-option -t demo status-style "bg=blue,fg=white"
tmux_ set-option -t demo status-left-length 100
tmux_ set-option -t demo status-left " Tarvik demo: H and S are typed for you; then try T, a message, Enter. F10, Enter, Enter (File, Exit) quits. "
tmux_ set-option -t demo status-right ""
tmux_ set-option -t demo window-status-format ""
tmux_ set-option -t demo window-status-current-format ""
tmux_ split-window -v -d -t demo -l 22 -c "$run" \
  "echo '-- velorsim: every packet both ways --'; $sim_command 2>&1 | tee $(printf '%q' "$log")"

# Open the link and greet the simulator once velorsim listens.
for _ in $(seq 1 50); do
  grep -q "note listening" "$log" && break
  sleep 0.1
done
if ! grep -q "note listening" "$log"; then
  echo "demo.sh: velorsim did not start:" >&2
  cat "$log" >&2
  exit 1
fi
sleep 1
tmux_ send-keys -t demo:0.0 h
sleep 0.5
tmux_ send-keys -t demo:0.0 s

if [ $headless = 0 ]; then
  TMUX="" tmux_ attach-session -t demo || true
  exit 0
fi

# Unattended: the scenario ends velorsim (about 50 seconds); then Tarvik
# is asked to quit the way an operator would.
for _ in $(seq 1 1200); do
  grep -q "note stopped" "$log" && break
  sleep 0.1
done
grep -q "note stopped" "$log" || { echo "demo.sh: the scenario did not finish in time" >&2; exit 1; }
for key in F10 Enter Enter; do
  tmux_ send-keys -t demo:0.0 "$key"
  sleep 0.3
done
for _ in $(seq 1 50); do
  tmux_ has-session -t demo 2>/dev/null || break
  sleep 0.1
done
if tmux_ has-session -t demo 2>/dev/null; then
  echo "demo.sh: Tarvik did not quit from its menu" >&2
  exit 1
fi
exit 0
