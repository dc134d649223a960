#!/usr/bin/env bash
# --json: every line of a busy session parses as one JSON object with a
# time and an event of the journal's words; received text stays inert once
# decoded.
source "$(dirname "$0")/lib.sh"
command -v jq >/dev/null || { echo "jq is not installed"; exit "$SKIP"; }

write_settings
cat >"$WORK/night.scn" <<'SCN'
0.2 state players=2 conns=2 race=none laps=5 track=KX1 flags=multi
0.4 mps host "Night \"league\""
0.6 mso "\x1b]2;pwned\x07 caf\xe9 \\ \x81"
0.8 mss "Ana" "Bo" "gg"
1.0 start
1.2 vote 3
1.4 result
1.6 raw 53 54 41 00
1.8 track TZ1
2.0 mpe
SCN
start_simulator "$WORK/night.scn"
mkfifo "$WORK/input"
exec 3<>"$WORK/input"
INPUT=$WORK/input start_service --json --watchdog 3
wait_until 10 "the login" logged_in
wait_until 10 "the end of the night" has "$JOURNAL" 'End Multi'
printf '/laps 3\n%s\n' "$(printf 'y%.0s' {1..70})" >&3
wait_until 10 "the command" has "$SIMLOG" 'recv MST text="/laps 3"'
kill -HUP "$SERVICE_PID"
wait_until 10 "the reload" has "$JOURNAL" '"what":"reloaded"'
stop_service TERM

# Each line on its own: a JSON object with a time and a known event.
jq -R -e 'fromjson | type == "object" and (.time | test("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z$"))
          and (.event | IN("start", "stop", "link", "state", "chat", "status", "sent", "watchdog", "command", "settings", "rule"))' \
    "$JOURNAL" >"$WORK/verdicts.txt" 2>"$WORK/jq.err" || fail "a line is no JSON object of the journal: $(cat "$WORK/jq.err")"
grep -qvx true "$WORK/verdicts.txt" && fail "a line lacks a time or a known event: $(grep -nvx true "$WORK/verdicts.txt" | head -n 3)"
[ "$(wc -l <"$WORK/verdicts.txt")" = "$(wc -l <"$JOURNAL")" ] || fail "not one JSON value a line"

# The fields, typed.
field() {  # jq filter over the lines, expected output
    local got
    got=$(jq -r -c "$1" "$JOURNAL" | head -n 1)
    [ "$got" = "$2" ] || fail "$1 gave $got, not $2"
}
field 'select(.event == "start") | [(.version | type), .listen, .simulator] | @json' "[\"string\",$LISTEN_PORT,\"127.0.0.1:$SIM_PORT\"]"
field 'select(.event == "sent" and .tag == "HLO") | [.port, has("password")] | @json' "[$LISTEN_PORT,false]"
field 'select(.event == "state" and .laps == 5) | [.players, .race, .track, .flags] | @json' '[2,"none","KX1",["multi"]]'
field 'select(.event == "status" and .source == "simulator") | .text' 'HOST : Night "league"'
field 'select(.event == "chat" and .tag == "MSS") | [.name_a, .name_b, .text] | @json' '["Ana","Bo","gg"]'
field 'select(.event == "command" and .what == "refused") | [.reason, .characters] | @json' '["too-long",70]'
field 'select(.event == "settings" and .what == "reloaded") | .tracks | @json' '["KX1","KX2","RV1","MO2"]'
field 'select(.event == "stop") | [.reason, .code] | @json' '["SIGTERM",0]'
# Received text decodes to inert text: no control character, escapes as
# visible \xNN, a backslash doubled.
field 'select(.event == "chat" and .tag == "MSO") | .text' '\x1B]2;pwned\x07 café \\ \x81'
jq -r '.. | strings' "$JOURNAL" | grep -q '[[:cntrl:]]' && fail "a decoded value holds a control character"
grep -qF -- "$PASSWORD" "$JOURNAL" && fail "the journal holds the password"
echo "PASS"
