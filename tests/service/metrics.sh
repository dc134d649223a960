#!/usr/bin/env bash
# --metrics FILE: the file for the node exporter's textfile collector is
# replaced whole at the start, once the simulator answers, every 15 s and
# at the stop (then with tarvik_up 0); every version written passes
# `promtool check metrics`. A track code of hostile bytes arrives as an
# inert label value; refused datagrams are counted by tag. A folder that
# does not exist stops the start with a clear error.
source "$(dirname "$0")/lib.sh"
command -v promtool >/dev/null || { echo "SKIP: promtool (Debian: prometheus) is not installed"; exit $SKIP; }

write_settings
# Every track allowed, so that the hostile one stays.
write_rules "$WORK" "Welcome!" "Not yet." 0 "Not here."
cat >"$WORK/night.scn" <<'SCN'
1 players 3
# A track code of hostile bytes: a quote, a backslash, a line end, a
# brace, an escape.
2 raw 53544100 00000000 00000000 03040100 00000000 225c0a7d1b2c3d00
# Refused: a report two bytes long, and no tag at all.
3 raw 535441000000
+0 raw 0102
SCN
start_simulator "$WORK/night.scn"

# No folder, no start.
code=0
(cd "$WORK" && "$SERVICE" --metrics "$WORK/nowhere/tarvik.prom" </dev/null >"$WORK/early.txt" 2>"$WORK/early.err") ||
    code=$?
[ "$code" = 2 ] || fail "a missing metrics folder: exit code $code, not 2"
has "$WORK/early.err" "the folder of the metrics file \"$WORK/nowhere/tarvik.prom\" given with --metrics does not exist" ||
    fail "the missing folder was not said: $(cat "$WORK/early.err")"

mkdir "$WORK/textfile"
PROM=$WORK/textfile/tarvik.prom
# A link where the temporary file goes is replaced, never written through.
echo untouched >"$WORK/elsewhere"
ln -s "$WORK/elsewhere" "$PROM.tmp"
start_service --metrics "$PROM"

# Each version of the file, as the collector would find it: each one
# put in place gives the name another inode.
mkdir "$WORK/written"
keep_versions() {
    local seen="" inode n=0
    while :; do
        inode=$(stat -c %i "$PROM" 2>/dev/null || true)
        if [ -n "$inode" ] && [ "$inode" != "$seen" ]; then
            seen=$inode
            n=$((n + 1))
            cp "$PROM" "$WORK/written/$n.prom" 2>/dev/null || true
        fi
        sleep 0.05
    done
}
keep_versions &
BACKGROUND+=($!)

wait_until 10 "the login" logged_in
wait_until 10 "logged in and answered in the file" has "$PROM" 'tarvik_logged_in{server="'"$(basename "$WORK")"'"} 1'
# The periodic write after the hostile report and the refusals.
wait_until 30 "the counts of the refused datagrams" has "$PROM" 'tarvik_packets_refused_total{server="'"$(basename "$WORK")"'",tag="unknown"} 1'
has "$PROM" 'tag="STA"} 1' || fail "the short report was not counted by its tag"
has "$PROM" 'track="\"\\\\\\x0A}\\x1B,="} 1' || fail "the track code was not made inert: $(grep track_info "$PROM")"
has "$PROM" 'tarvik_players{' || fail "no players"
stop_service TERM
has "$PROM" 'tarvik_up{server="'"$(basename "$WORK")"'"} 0' || fail "the last file does not say the service is down"
sleep 0.2
cp "$PROM" "$WORK/written/last.prom"

versions=("$WORK"/written/*.prom)
[ "${#versions[@]}" -ge 4 ] || fail "only ${#versions[@]} versions of the file were seen"
for version in "${versions[@]}"; do
    promtool check metrics <"$version" >"$WORK/promtool.txt" 2>&1 ||
        fail "promtool refused $(basename "$version"): $(cat "$WORK/promtool.txt")"
    grep -q $'\x1b' "$version" && fail "an escape byte reached $(basename "$version")"
done
# The temporary file stays, holding the version before, under a name the
# collector does not read.
[ -z "$(ls "$WORK/textfile" | grep -v -x -e 'tarvik.prom' -e 'tarvik.prom.tmp')" ] ||
    fail "another file was left: $(ls "$WORK/textfile")"
[ "$(cat "$WORK/elsewhere")" = untouched ] || fail "the metrics were written through a link"
[ -f "$PROM.tmp" ] && [ ! -L "$PROM.tmp" ] || fail "the link left as the temporary file was not replaced"
[ "$(stat -c %a "$PROM")" = 644 ] || fail "the file is not readable by the exporter: mode $(stat -c %a "$PROM")"
echo "PASS (${#versions[@]} versions checked)"
