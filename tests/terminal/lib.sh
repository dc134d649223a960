# Shared by the end-to-end runs of the terminal program: each run gets a
# temp directory of its own, a private tmux server, free ports, and waits
# that are always bounded. Sourced, not run.
#
# Environment (set by CTest): TARVIK (the program), UDP_TOOL
# (terminal_udp_tool), VELORSIM (the stand-in simulator; may be empty).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/lib.sh"

: "${TARVIK:?TARVIK must name the tarvik program}"
: "${UDP_TOOL:?UDP_TOOL must name terminal_udp_tool}"
VELORSIM="${VELORSIM:-}"
SKIP=77  # CTest reports this exit code as skipped

command -v tmux >/dev/null || { echo "tmux is not installed"; exit "$SKIP"; }

work_folder tarvik-e2e
TMUX_SOCKET=$WORK/tmux.sock
PANE="tarvik:0.0"

end_tmux() {
    tmux_ kill-server 2>/dev/null || true
}
at_exit end_tmux

fail() {
    echo "FAIL: $*" >&2
    echo "--- screen:" >&2
    screen >&2 || true
    for log in "$WORK"/*.log "$WORK"/*.err; do
        [ -f "$log" ] || continue
        echo "--- $log:" >&2
        tail -n 40 "$log" >&2
    done
    exit 1
}

# Two (or N) free UDP ports on loopback.
free_ports() {
    "$UDP_TOOL" ports "${1:-2}"
}

# Starts Tarvik in a fresh tmux pane (80x24 unless told) in $WORK. What
# the terminal was like before and after, and the exit code, are written
# to files there. TERM_OVERRIDE sets another terminal type, LOCALE_OVERRIDE
# another locale.
launch_tarvik() {
    local width=${1:-80} height=${2:-24}
    cat >"$WORK/run.sh" <<EOF
cd "$WORK"
export LANG=\${LOCALE_OVERRIDE:-C.UTF-8} LC_ALL=\${LOCALE_OVERRIDE:-C.UTF-8} TERM=\${TERM_OVERRIDE:-screen}
ulimit -c 0  # a death by SIGQUIT leaves no core file behind
stty -g >"$WORK/stty.before"
bash -c 'echo \$\$ >"$WORK/pid"; exec "$TARVIK"' 2>"$WORK/stderr.txt"
echo \$? >"$WORK/exit.code"
stty -g >"$WORK/stty.after"
exec sleep 600
EOF
    printf "set -g status off\n" >"$WORK/tmux.conf"
    tmux_ -f "$WORK/tmux.conf" new-session -d -s tarvik -x "$width" -y "$height" \
        "TERM_OVERRIDE=${TERM_OVERRIDE:-} LOCALE_OVERRIDE=${LOCALE_OVERRIDE:-} bash $WORK/run.sh"
}

# The same in a session of its own (setsid): when its terminal goes away
# no hang-up signal comes, only reads that fail. The shell that writes
# its exit code is in that session too, so it outlives the terminal.
launch_detached() {
    cat >"$WORK/detached.sh" <<EOF
bash -c 'echo \$\$ >"$WORK/pid"; exec "$TARVIK"' 2>"$WORK/stderr.txt"
echo \$? >"$WORK/exit.code"
EOF
    cat >"$WORK/run.sh" <<EOF
cd "$WORK"
export LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=screen
exec setsid -w bash "$WORK/detached.sh"
EOF
    printf "set -g status off\n" >"$WORK/tmux.conf"
    tmux_ -f "$WORK/tmux.conf" new-session -d -s tarvik -x 80 -y 24 "bash $WORK/run.sh"
}

start_tarvik() {
    launch_tarvik "$@"
    wait_until 10 "Tarvik to start" screen_has "Orvane for Velor"
    TARVIK_PID=$(cat "$WORK/pid")
}

screen() {
    tmux_ capture-pane -p -t "$PANE"
}

# One row of the screen, 0 at the top.
screen_row() {
    screen | sed -n "$(($1 + 1))p"
}

screen_has() {
    screen | grep -qF -- "$1"
}

screen_lacks() {
    ! screen_has "$1"
}

keys() {
    tmux_ send-keys -t "$PANE" "$@"
}

# Types text literally, one key at a time, as a person would.
type_text() {
    local text=$1 i
    for ((i = 0; i < ${#text}; i++)); do
        tmux_ send-keys -t "$PANE" -l -- "${text:i:1}"
    done
}

# Bytes written to the terminal as if typed (hex pairs).
raw_input() {
    tmux_ send-keys -t "$PANE" -H "$@"
}

# A mouse click at a row and column (0-based): press and release as X10
# mouse reports.
click() {
    local x y
    x=$(printf "%x" $((33 + $2)))
    y=$(printf "%x" $((33 + $1)))
    raw_input 1b 5b 4d 20 "$x" "$y" 1b 5b 4d 23 "$x" "$y"
}

# With the link open: nothing more ("loop"), the File menu dropped by a
# click ("menu"), or the About box opened through the Help menu by clicks
# ("about"): the states in which the program must still end cleanly.
open_state() {
    case $1 in
        menu)
            click 1 2
            wait_until 5 "the File menu" screen_has "│ Exit │"
            ;;
        about)
            click 1 8
            wait_until 5 "the Help menu" screen_has "│ About ... │"
            click 3 9
            wait_until 5 "the About box" screen_has "Tarvik Version 1.0"
            ;;
    esac
}

pane_flag() {
    tmux_ display-message -p -t "$PANE" "#{$1}"
}

exited() {
    [ -s "$WORK/exit.code" ]
}

# After Tarvik has ended: the exit code (the shell's, so 128 + N for a
# death by signal N) and the terminal as it was found (modes, normal
# screen, cursor shown, no mouse or keypad mode).
expect_exit() {
    local code=$1
    wait_until 10 "Tarvik to exit" exited
    [ "$(cat "$WORK/exit.code")" = "$code" ] ||
        fail "exit code $(cat "$WORK/exit.code"), not $code; stderr: $(cat "$WORK/stderr.txt")"
    wait_until 5 "the shell to take the terminal back" test -s "$WORK/stty.after"
    cmp -s "$WORK/stty.before" "$WORK/stty.after" || fail "terminal modes not restored"
    [ "$(pane_flag alternate_on)" = 0 ] || fail "still on the alternate screen"
    [ "$(pane_flag cursor_flag)" = 1 ] || fail "cursor left hidden"
    [ "$(pane_flag mouse_any_flag)" = 0 ] || fail "mouse reporting left on"
    [ "$(pane_flag keypad_flag)" = 0 ] || fail "keypad mode left on"
    [ "$(pane_flag keypad_cursor_flag)" = 0 ] || fail "cursor-key mode left on"
}

expect_clean_exit() {
    expect_exit 0
}

# File, Exit from the keyboard; the program ends with code 0 and leaves the
# terminal clean.
exit_cleanly() {
    exit_through_menu "$PANE"
    expect_clean_exit
}

# Starts velorsim on port $1 with the password $2 (further arguments are
# passed on); its log is $WORK/velorsim.log. Skips the run when velorsim
# is not built.
start_simulator() {
    [ -n "$VELORSIM" ] && [ -x "$VELORSIM" ] || { echo "velorsim is not built"; exit "$SKIP"; }
    printf '%s\n' "$2" >"$WORK/password.txt"
    start_velorsim "$WORK/velorsim.log" --bind 127.0.0.1 --port "$1" --password-file "$WORK/password.txt" "${@:3}"
}

row_is() {
    [ "$(screen_row "$1")" = "$2" ]
}

row_is_not() {
    [ "$(screen_row "$1")" != "$2" ]
}
