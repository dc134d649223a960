#!/usr/bin/env bash
# The journal is a file on a filesystem that fills up (a 4 KiB tmpfs) and
# later has room again. While it is full the file ends with a whole line
# and standard error says why lines wait; once it has room the journal
# goes on where it stopped, says how many lines it dropped, and ends with
# the stop line; no line is ever cut, plain or JSON. Needs root to mount.
source "$(dirname "$0")/lib.sh"

[ "$(id -u)" = 0 ] || { echo "SKIP: mounting a small tmpfs needs root"; exit "$SKIP"; }
DISK=$WORK/disk
mkdir "$DISK"
mount -t tmpfs -o size=4k tmpfs "$DISK" 2>/dev/null || { echo "SKIP: mounting a tmpfs is not permitted here"; exit "$SKIP"; }
# The programs hold the journal open: they end before the disk goes.
unmount_and_clean() {
    local pid
    for pid in "${BACKGROUND[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${BACKGROUND[@]}"; do wait "$pid" 2>/dev/null || true; done
    # The service is no child of this shell: it may take a moment to end.
    poll_until 10 umount "$DISK" 2>/dev/null || true
}
at_exit unmount_and_clean

write_settings
{
    printf '0.2 mso "warm-up"\n'
    # Far more than the disk and Tarvik's buffer hold together.
    for ((i = 0; i < 1500; i++)); do printf '+0.001 mso "a chat line of the flood that fills the disk, number %d"\n' "$i"; done
    printf '+0.001 mso "the end of the flood"\n'
} >"$WORK/flood.scn"

# Every line whole: a plain line is a time, an event and nothing cut; a
# JSON line one object.
check_lines() {  # mode
    if [ "$1" = json ]; then
        jq -R -e 'fromjson | type == "object" and has("time") and has("event")' "$JOURNAL" >"$WORK/verdicts.txt" 2>"$WORK/jq.err" ||
            fail "a line is no JSON object: $(cat "$WORK/jq.err")"
        grep -qvx true "$WORK/verdicts.txt" && fail "a line lacks its time or event"
    else
        { grep -vnE '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]{12}Z [a-z]+( |$)' "$JOURNAL" || true; } | head -n 3 >"$WORK/bad.txt"
        [ -s "$WORK/bad.txt" ] && fail "lines that are not whole: $(cat "$WORK/bad.txt")"
        { grep -E ' chat MSO ' "$JOURNAL" || true; } |
            { grep -vE 'text="(warm-up|the end of the flood|after the disk had room|a chat line of the flood that fills the disk, number [0-9]+)"$' || true; } |
            head -n 3 >"$WORK/bad.txt"
        [ -s "$WORK/bad.txt" ] && fail "chat lines cut: $(cat "$WORK/bad.txt")"
    fi
    [ "$(tail -c 1 "$JOURNAL" | od -An -c | tr -d ' ')" = '\n' ] || fail "the journal ends in a cut line"
}

run() {  # mode: plain or json
    local mode=$1 options=()
    [ "$mode" = json ] && options=(--json)
    umount "$DISK" 2>/dev/null || true
    mount -t tmpfs -o size=4k tmpfs "$DISK"
    JOURNAL=$DISK/journal.txt
    SIMLOG=$WORK/velorsim-$mode.log
    rm -f "$WORK/exit.code" "$WORK/service.pid" "$WORK/input"
    start_simulator "$WORK/flood.scn"
    mkfifo "$WORK/input"
    exec 3<>"$WORK/input"
    INPUT=$WORK/input OUTPUT=$JOURNAL start_service "${options[@]}"

    wait_until 30 "the end of the flood" has "$SIMLOG" 'send MSO text="the end of the flood"'
    wait_until 10 "the note on standard error" has "$WORK/stderr.txt" "No space left on device"
    kill -0 "$SERVICE_PID" || fail "tarvik-service ended with its disk full"
    check_lines "$mode"

    # Room again: what waited goes out, then the count of what did not
    # fit, then what comes next.
    mount -o remount,size=1m "$DISK"
    wait_until 10 "the count of dropped lines" has "$JOURNAL" "journal lines dropped"
    printf 'after the disk had room\n' >&3
    local command='command text="after the disk had room"'
    [ "$mode" = json ] && command='"event":"command","text":"after the disk had room"'
    wait_until 10 "the command journaled" has "$JOURNAL" "$command"
    stop_service TERM
    exec 3>&-
    stop_background "$VELORSIM_PID"

    check_lines "$mode"
    local last dropped
    last=$(tail -n 1 "$JOURNAL")
    if [ "$mode" = json ]; then
        [ "$(jq -r -c '[.event, .reason, .code] | @json' <<<"$last")" = '["stop","SIGTERM",0]' ] || fail "the last line is no stop line: $last"
        dropped=$(jq -r 'select(.event == "status" and has("dropped")) | .dropped' "$JOURNAL" | head -n 1)
    else
        grep -q 'stop reason="SIGTERM" code=0$' <<<"$last" || fail "the last line is no stop line: $last"
        dropped=$(grep -oE 'status dropped=[0-9]+' "$JOURNAL" | head -n 1 | cut -d= -f2)
    fi
    [ "${dropped:-0}" -gt 0 ] || fail "no lines counted as dropped"
    has "$WORK/stderr.txt" "journal is written again" || fail "standard error does not say the journal works again"
    echo "$mode: dropped $dropped lines"
}

run plain
if command -v jq >/dev/null; then
    run json
else
    echo "jq is not installed: the JSON round is skipped"
fi
echo "PASS"
