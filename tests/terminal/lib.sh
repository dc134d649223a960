# Shared by the end-to-end runs of the terminal program: each run gets a
# temp directory of its own, a private tmux server, free ports, and waits
# that are always bounded. Sourced, not run.
#
# Environment (set by CTest): TARVIK (the program), UDP_TOOL
# (terminal_udp_tool), VELORSIM (the stand-in simulator; may be empty).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/poll_until.sh"

: "${TARVIK:?TARVIK must name the tarvik program}"
: "${UDP_TOOL:?UDP_TOOL must name terminal_udp_tool}"
VELORSIM="${VELORSIM:-}"
SKIP=77  # CTest reports this exit code as skipped

command -v tmux >/dev/null || { echo "tmux is not installed"; exit "$SKIP"; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-e2e.XXXXXX")
SOCK="$WORK/tmux.sock"
PANE="tarvik:0.0"
BACKGROUND=()  # pids this run started and must end

cleanup() {
    local pid
    for pid in "${BACKGROUND[@]}"; do kill "$pid" 2>/dev/null || true; done
    tmux -S "$SOCK" kill-server 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    echo "--- screen:" >&2
    screen >&2 || true
    for log in "$WORK"/*.log; do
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

# orvane_cfg.txt: Tarvik listens on $1 and sends to 127.0.0.1:$2.
write_link_settings() {
    printf 'Listen port\n%s\nSend port\n%s\nHost address\n127.0.0.1\nAdmin password\n%s\n' \
        "$1" "$2" "${3:-demo}" >"$WORK/orvane_cfg.txt"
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
    tmux -S "$SOCK" -f "$WORK/tmux.conf" new-session -d -s tarvik -x "$width" -y "$height" \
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
    tmux -S "$SOCK" -f "$WORK/tmux.conf" new-session -d -s tarvik -x 80 -y 24 "bash $WORK/run.sh"
}

start_tarvik() {
    launch_tarvik "$@"
    wait_until 10 "Tarvik to start" screen_has "Orvane for Velor"
    TARVIK_PID=$(cat "$WORK/pid")
}

screen() {
    tmux -S "$SOCK" capture-pane -p -t "$PANE"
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
    tmux -S "$SOCK" send-keys -t "$PANE" "$@"
}

# Types text literally, one key at a time, as a person would.
type_text() {
    local text=$1 i
    for ((i = 0; i < ${#text}; i++)); do
        tmux -S "$SOCK" send-keys -t "$PANE" -l -- "${text:i:1}"
    done
}

# Bytes written to the terminal as if typed (hex pairs).
raw_input() {
    tmux -S "$SOCK" send-keys -t "$PANE" -H "$@"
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
    tmux -S "$SOCK" display-message -p -t "$PANE" "#{$1}"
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

# File, Exit from the keyboard, as on Windows: F10 selects File, Enter
# drops it with Exit highlighted, Enter chooses; then a clean exit.
exit_through_menu() {
    keys F10 Enter
    wait_until 5 "the File menu" screen_has "│ Exit │"
    keys Enter
    expect_clean_exit
}

# Starts velorsim on port $1 with the password $2 (further arguments are
# passed on); its log is $WORK/velorsim.log. Skips the run when velorsim
# is not built.
start_velorsim() {
    [ -n "$VELORSIM" ] && [ -x "$VELORSIM" ] || { echo "velorsim is not built"; exit "$SKIP"; }
    printf '%s\n' "$2" >"$WORK/password.txt"
    "$VELORSIM" --bind 127.0.0.1 --port "$1" --password-file "$WORK/password.txt" \
        --log "$WORK/velorsim.log" "${@:3}" >"$WORK/velorsim.out" 2>&1 &
    BACKGROUND+=($!)
    # Ready once it has opened its log; a log opened only later costs a
    # second here, no more.
    local tries=10
    while [ ! -e "$WORK/velorsim.log" ] && [ $tries -gt 0 ]; do
        tries=$((tries - 1))
        sleep 0.1
    done
}

log_has() {
    grep -qF -- "$2" "$1" 2>/dev/null
}

row_is() {
    [ "$(screen_row "$1")" = "$2" ]
}

row_is_not() {
    [ "$(screen_row "$1")" != "$2" ]
}
