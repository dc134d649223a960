# What the scripts that drive real programs share: the end-to-end tests,
# the benchmarks, the demo, the Windows suite, and the package checks
# (copied into the container of scripts/test-systemd.sh beside them).
# Sourced, not run. It only defines: sourcing it starts nothing, changes
# no shell option and sets no trap.
#
# A run that starts programs calls `work_folder PREFIX` first: WORK is then
# a temp folder of its own, removed at exit once every process named in
# BACKGROUND has been ended. The waits below end in `fail` with what they
# waited for; a script overrides `fail` to show its own logs.

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

#   poll_until SECONDS COMMAND [ARGS...]
#
# Runs COMMAND every 100 ms until it succeeds (status 0) or SECONDS have
# passed (status 1), so that no wait on another process can hang a run.
poll_until() {
    local tries=$(($1 * 10))
    shift
    until "$@"; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.1
    done
}

#   wait_until SECONDS WHAT COMMAND [ARGS...]
#
# The same for a test run: on timeout it calls `fail` with WHAT it waited
# for.
wait_until() {
    local seconds=$1 what=$2
    shift 2
    poll_until "$seconds" "$@" || fail "timed out after ${seconds}s waiting for: $what"
}

# has FILE TEXT: a line of FILE holds TEXT (no file holds nothing).
has() {
    grep -qF -- "$2" "$1" 2>/dev/null
}

# count FILE TEXT: how many lines of FILE hold TEXT (0 without the file).
count() {
    local lines
    lines=$(grep -cF -- "$2" "$1" 2>/dev/null) || true
    echo "${lines:-0}"
}

# at_least NUMBER FILE TEXT: counted each time it is asked, for waits.
at_least() {
    [ "$(count "$2" "$3")" -ge "$1" ]
}

# ---- a run's folder and processes --------------------------------------

BACKGROUND=()  # pids this run started and must end
EXIT_HOOKS=()  # functions to call at exit, before the processes are ended

work_folder() {  # PREFIX
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
    trap end_run EXIT
}

at_exit() {  # FUNCTION
    EXIT_HOOKS+=("$1")
}

end_run() {
    local hook pid
    for hook in "${EXIT_HOOKS[@]}"; do "$hook" || true; done
    for pid in "${BACKGROUND[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${BACKGROUND[@]}"; do wait "$pid" 2>/dev/null || true; done
    if [ -n "${WORK:-}" ]; then rm -rf "$WORK"; fi
}

# gone PID: the process has ended.
gone() {
    ! kill -0 "$1" 2>/dev/null
}

# stop_background PID [SIGNAL]: ends one process of BACKGROUND (SIGTERM
# unless told) and forgets it, so that its pid, once the system hands it
# out again, is never signalled at exit.
stop_background() {
    kill -s "${2:-TERM}" "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
    local pid kept=()
    for pid in "${BACKGROUND[@]}"; do [ "$pid" = "$1" ] || kept+=("$pid"); done
    BACKGROUND=("${kept[@]}")
}

# ---- velorsim, the stand-in simulator ----------------------------------

# start_velorsim LOG [OPTION...]
#
# VELORSIM (the program) with the options given, in BACKGROUND. Its log
# lines are appended to LOG, so that a restart keeps the earlier ones (with
# a --log option among the options, that file must be LOG, and standard
# output goes to LOG.out); standard error goes to LOG.err. Returns once it
# listens, with VELORSIM_PID and VELORSIM_PORT, the port it names in its
# log: ask for port 0 and no port needs to be found beforehand.
start_velorsim() {
    local log=$1
    shift
    local output=$log before option
    before=$(count "$log" " note listening on ")
    for option in "$@"; do
        [ "$option" = --log ] || continue
        output=$log.out
        before=0  # velorsim makes that file anew
    done
    "$VELORSIM" "$@" >>"$output" 2>>"$log.err" &
    VELORSIM_PID=$!
    BACKGROUND+=("$VELORSIM_PID")
    poll_until 10 listens_or_ended "$log" $((before + 1)) "$VELORSIM_PID" || true
    if ! at_least $((before + 1)) "$log" " note listening on "; then
        fail "velorsim did not start: $(cat "$log.err" 2>/dev/null)"
        return 1
    fi
    VELORSIM_PORT=$(sed -n 's/.* note listening on [0-9.]*:\([0-9]*\).*/\1/p' "$log" | tail -n 1)
}

listens_or_ended() {  # LOG, listening lines wanted, PID
    at_least "$2" "$1" " note listening on " || gone "$3"
}

# ---- settings files ----------------------------------------------------

# The lines end in EOL: LF unless the caller sets it (CR LF, as Windows'
# own editors write them).
write_lines() {  # FILE LINE...
    local file=$1 line
    shift
    for line in "$@"; do printf '%s%s' "$line" "${EOL:-$'\n'}"; done >"$file.new"
    mv "$file.new" "$file"
}

# write_link_settings FOLDER LISTEN SEND PASSWORD: orvane_cfg.txt for
# Tarvik on port LISTEN and the simulator at 127.0.0.1:SEND, readable by
# its owner alone, as the password in it asks.
write_link_settings() {
    write_lines "$1/orvane_cfg.txt" "Listen port" "$2" "Send port" "$3" "Host address" 127.0.0.1 \
        "Admin password" "$4"
    chmod 600 "$1/orvane_cfg.txt"
}

# write_rules FOLDER WELCOME VOTE_REPLY VOTE_WINDOW REJECT [TRACK...]:
# Setup.txt, written whole and then moved into place, so that a program
# reading it again never finds half of it.
write_rules() {
    local folder=$1 welcome=$2 reply=$3 window=$4 reject=$5
    shift 5
    write_lines "$folder/Setup.txt" "Welcome message" "$welcome" "Reply to an early vote" "$reply" \
        "Early vote window (seconds)" "$window" "$reject" "Number of allowed tracks" "$#" "Allowed tracks" "$@"
}

# ---- a private tmux server ---------------------------------------------

# tmux on the server whose socket is TMUX_SOCKET, never the user's own.
tmux_() {
    tmux -S "$TMUX_SOCKET" "$@"
}

# pane_has TARGET TEXT: the pane shows TEXT.
pane_has() {
    tmux_ capture-pane -p -t "$1" 2>/dev/null | grep -qF -- "$2"
}

# exit_through_menu TARGET: File, Exit from the keyboard in the terminal
# console running in the pane TARGET, as on every front-end: F10 selects
# the menu bar, Enter drops File with Exit highlighted, Enter chooses it.
exit_through_menu() {
    tmux_ send-keys -t "$1" F10 Enter
    wait_until 5 "the File menu" pane_has "$1" " Exit "
    tmux_ send-keys -t "$1" Enter
}

# ---- a webhook receiver ------------------------------------------------

# make_test_ca FOLDER: a certificate authority of this run's own
# (FOLDER/ca.pem) and a certificate it signed for 127.0.0.1 and localhost
# (FOLDER/server.pem, FOLDER/server.key), valid for two days.
make_test_ca() {
    local folder=$1
    mkdir -p "$folder"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
        -subj "/CN=Tarvik test CA" -keyout "$folder/ca.key" -out "$folder/ca.pem" 2>/dev/null
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=127.0.0.1" \
        -keyout "$folder/server.key" -out "$folder/server.csr" 2>/dev/null
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >"$folder/server.ext"
    openssl x509 -req -in "$folder/server.csr" -CA "$folder/ca.pem" -CAkey "$folder/ca.key" \
        -CAcreateserial -days 2 -extfile "$folder/server.ext" -out "$folder/server.pem" 2>/dev/null
}

# start_webhook_server LOG [--cert FILE --key FILE]: the tests' receiver
# (tests/support/webhook_server.py; how it answers is said there), in
# BACKGROUND, logging every request to LOG; returns once it listens, with
# WEBHOOK_PORT.
start_webhook_server() {
    local log=$1
    shift
    rm -f "$log.port"
    python3 "$(dirname "${BASH_SOURCE[0]}")/webhook_server.py" --port-file "$log.port" --log "$log" "$@" \
        2>>"$log.err" &
    BACKGROUND+=($!)
    wait_until 10 "the webhook receiver" test -s "$log.port"
    WEBHOOK_PORT=$(cat "$log.port")
}
