#!/bin/bash
# Runs inside the booted Debian container of scripts/test-systemd.sh, as
# root, with the tarvik package installed: sets up an instance "demo" the
# way an administrator would, against velorsim on loopback, and checks how
# systemd runs it. Prints one line a check and exits non-zero when any
# failed; every check runs, so one fault does not hide the others.
set -u
export SYSTEMD_PAGER= SYSTEMD_COLORS=0 LC_ALL=C.UTF-8

. "$(dirname "$0")/checks.sh"
# journal_has UNIT PATTERN: a line of the unit's journal matches.
journal_has() { journalctl --unit="$1" --output=cat --no-pager | grep -qE "$2"; }
prop() { systemctl show --property="$2" --value "$1"; }
is_state() { [ "$(prop "$1" ActiveState)" = "$2" ]; }
unit=tarvik@demo.service
settings=/etc/tarvik/demo

echo "== the package"
check "the user tarvik is a system user without a login" \
  sh -c '[ "$(getent passwd tarvik | cut -d: -f3)" -lt 1000 ] && getent passwd tarvik | grep -q ":/usr/sbin/nologin$"'
check "/etc/tarvik is root:tarvik, mode 750" test "$(stat -c '%U:%G %a' /etc/tarvik)" = "root:tarvik 750"
check "man tarvik-service finds the manual page" sh -c 'man -w tarvik-service | grep -q tarvik-service.8.gz'
unit_file=$(systemctl show --property=FragmentPath --value tarvik@x.service)
check "the unit file is found ($unit_file)" test -f "$unit_file"
verify=$(systemd-analyze verify tarvik@x.service 2>&1)
check "systemd-analyze verify is clean${verify:+: $verify}" test -z "$verify"
exposure=$(systemd-analyze security tarvik@x.service 2>/dev/null | sed -n 's/.*Overall exposure level for tarvik@x.service: \([0-9.]*\).*/\1/p')
check "systemd-analyze security: exposure ${exposure:-?} at most 2.0" \
  awk -v e="$exposure" 'BEGIN { exit !(e != "" && e + 0 <= 2.0) }'

echo "== instances whose settings or options cannot be used"
mkdir /etc/tarvik/broken /etc/tarvik/badoption
printf 'Listen port\n0\nSend port\n29998\nSimulator address\n127.0.0.1\nAdmin password\nx\n' \
  >/etc/tarvik/broken/orvane_cfg.txt
echo 'TARVIK_OPTIONS=--jsn' >/etc/tarvik/badoption/options
for instance in missing broken badoption; do
  code=0
  systemctl start "tarvik@$instance.service" 2>/dev/null || code=$?
  check "systemctl start tarvik@$instance fails" test "$code" -ne 0
  check "tarvik@$instance ends failed, with exit status 2" \
    test "$(prop "tarvik@$instance.service" ActiveState) $(prop "tarvik@$instance.service" ExecMainStatus)" = "failed 2"
done
check "the reason is in the journal, as an error" poll_until 10 \
  sh -c "journalctl -u tarvik@broken.service -p err -o cat --no-pager | grep -q '^stop reason=\"Listen port is not valid\" code=2'"
check "an unknown option in the options file is named in the journal" poll_until 10 \
  sh -c "journalctl -u tarvik@badoption.service -o cat --no-pager | grep -q '^tarvik-service: unknown option --jsn'"
sleep 6 # longer than RestartSec
for instance in missing broken badoption; do
  check "tarvik@$instance is not started again (exit status 2 prevents it)" \
    test "$(prop "tarvik@$instance.service" NRestarts)" = 0
  systemctl reset-failed "tarvik@$instance.service"
done

echo "== velorsim, the simulator"
printf 's3rv1ce\n' >/root/velorsim-password
cat >/root/night.scn <<'EOF'
# Right after the login: a server on a track outside the list.
0.5 state players=2 conns=3 finished=0 race=none laps=5 track=RV9 flags=multi
EOF
# And back to it every few seconds, so that whatever rules are in force
# later have a disallowed track to correct.
for _ in $(seq 60); do echo '+3 track RV9'; done >>/root/night.scn
systemd-run --quiet --unit=velorsim --property=Type=exec /usr/bin/velorsim --port 29998 \
  --password-file /root/velorsim-password --scenario /root/night.scn --log /root/velorsim.log
check "velorsim listens" poll_until 30 grep -q "note listening" /root/velorsim.log

echo "== tarvik@demo, set up as the README says"
# The folder and both files for root and the group tarvik alone, the
# example settings as the starting point, then edited.
install -d -m 750 -g tarvik "$settings"
install -m 640 -g tarvik /usr/share/doc/tarvik/examples/orvane_cfg.txt /usr/share/doc/tarvik/examples/Setup.txt "$settings/"
printf 'Listen port\n29999\nSend port\n29998\nSimulator address\n127.0.0.1\nAdmin password\ns3rv1ce\n' \
  >"$settings/orvane_cfg.txt"
printf '%s\n' "Welcome message" "Welcome to the systemd test" "Reply to an early vote" "Too early" \
  "Early vote window (seconds)" 30 "This track is not raced here" "Number of allowed tracks" 2 \
  "Allowed tracks" KX1 MR2 >"$settings/Setup.txt"
check "the settings are root:tarvik, mode 640, in a folder of mode 750" \
  test "$(stat -c '%U:%G %a' "$settings" "$settings/orvane_cfg.txt" "$settings/Setup.txt" | sort -u | tr '\n' ' ')" = \
  "root:tarvik 640 root:tarvik 750 "

nobody_reads() { ! setpriv --reuid=65534 --regid=65534 --clear-groups -- cat "$1" >/dev/null 2>&1; }
check "another user cannot read orvane_cfg.txt" nobody_reads "$settings/orvane_cfg.txt"
check "another user cannot list the settings" \
  sh -c "! setpriv --reuid=65534 --regid=65534 --clear-groups -- ls $settings >/dev/null 2>&1"

# Another instance, first, holds the listen port (UDP 29999, 752F in
# /proc); it sends where nothing listens, so that velorsim stays demo's.
# demo cannot open its link, keeps trying, and says so at once, ready all
# the same, so that the start neither hangs nor times out into restarts.
port_bound() { grep -q ':752F ' /proc/net/udp; }
install -d -m 750 -g tarvik /etc/tarvik/first
install -m 640 -g tarvik "$settings/Setup.txt" /etc/tarvik/first/
sed 's/^29998$/29997/' "$settings/orvane_cfg.txt" | install -m 640 -g tarvik /dev/stdin /etc/tarvik/first/orvane_cfg.txt
systemctl start tarvik@first.service
check "another instance, tarvik@first, holds port 29999" poll_until 30 port_bound
code=0
timeout 60 systemctl start "$unit" || code=$?
check "with its port taken, systemctl start returns at once, successfully" test "$code" = 0
check "the service is active" is_state "$unit" active
check "its status names the taken port" \
  sh -c "systemctl show -p StatusText --value $unit | grep -q '^listen port 29999 cannot be bound'"
check "the journal says it as an error" poll_until 30 \
  sh -c "journalctl -u $unit -p err -o cat --no-pager | grep -q '^link waiting port=29999'"
systemctl stop tarvik@first.service
check "once the port is free its link opens" poll_until 30 journal_has "$unit" '^link opened port=29999'
check "its link is open" port_bound
check "Type=notify, watchdog 30 s" test "$(prop "$unit" Type) $(prop "$unit" WatchdogUSec)" = "notify 30s"

pid=$(prop "$unit" MainPID)
status=$(cat "/proc/$pid/status")
check "it runs as tarvik" test "$(awk '/^Uid:/ { print $2 }' <<<"$status")" = "$(id -u tarvik)"
check "with no capabilities" grep -q '^CapEff:[[:space:]]*0*$' <<<"$status"
check "with no new privileges and a system call filter" \
  sh -c "grep -q '^NoNewPrivs:[[:space:]]*1' /proc/$pid/status && grep -q '^Seccomp:[[:space:]]*2' /proc/$pid/status"
check "and no core dumps (the password is in its memory)" \
  grep -qE '^Max core file size +0 +0 ' "/proc/$pid/limits"
mkdir -p /etc/tarvik/other && echo secret >/etc/tarvik/other/orvane_cfg.txt
check "it sees its own settings folder and no other" test "$(ls "/proc/$pid/root/etc/tarvik")" = demo

echo "== the journal"
journal=$(journalctl -u "$unit" -o cat --no-pager)
check "journalctl -u tarvik@demo shows the service's start" grep -q '^start version=' <<<"$journal"
check "and what it sent" grep -q '^sent HLO port=29999' <<<"$journal"
check "with no priority prefix and no time of its own in the text" lacks '^(<[0-7]>|[0-9]{4}-)' "$journal"
check "and never the password" lacks s3rv1ce "$journal"
check "nothing at debug priority without --verbose, not even the end of standard input" \
  test -z "$(journalctl -u "$unit" -p 7..7 -o cat --no-pager)"

echo "== the track rule reaches velorsim"
check "the rejection text" poll_until 30 grep -q 'recv MST text="This track is not raced here"' /root/velorsim.log
check "/track KX1 at the next control tick" poll_until 30 grep -q 'recv MST text="/track KX1"' /root/velorsim.log

echo "== the watchdog"
first_ping=$(prop "$unit" WatchdogTimestampMonotonic)
check "the service keeps the watchdog fed" \
  poll_until 40 sh -c "[ \"\$(systemctl show -p WatchdogTimestampMonotonic --value $unit)\" != '$first_ping' ]"

echo "== kill -9"
old=$(prop "$unit" MainPID)
# kill -9 0 would end this test: only a real process.
[ "$old" -gt 0 ] && kill -9 "$old"
restarted() { is_state "$unit" active && [ "$(prop "$unit" MainPID)" != "$old" ] && [ "$(prop "$unit" MainPID)" != 0 ]; }
check "systemd starts it again" poll_until 60 restarted
check "NRestarts is 1" test "$(prop "$unit" NRestarts)" = 1

echo "== reload"
pid=$(prop "$unit" MainPID)
check "systemctl reload tarvik@demo succeeds" systemctl reload "$unit"
check "the service read Setup.txt again" poll_until 20 journal_has "$unit" '^settings reloaded'
check "in the same process" test "$(prop "$unit" MainPID)" = "$pid"
# A Setup.txt with findings: refused, and the tracks in force still
# corrected (velorsim goes back to RV9 every few seconds).
cp "$settings/Setup.txt" /root/Setup.txt.good
sed -i 's/^2$/two/' "$settings/Setup.txt"
corrections() { grep -c 'recv MST text="/track KX1"' /root/velorsim.log; }
systemctl reload "$unit"
check "a reload of a broken Setup.txt is refused, as an error" poll_until 20 \
  sh -c "journalctl -u $unit -p err -o cat --no-pager | grep -q '^settings refused file=\"Setup.txt\"'"
check "with its finding at warning" \
  sh -c "journalctl -u $unit -p warning -o cat --no-pager | grep -q '^settings finding text=.*track count'"
before=$(corrections)
more_corrections() { [ "$(corrections)" -gt "$before" ]; }
check "and the rules in force still correct a disallowed track" poll_until 30 more_corrections
check "in the same process, still active" \
  sh -c "[ \"\$(systemctl show -p MainPID --value $unit)\" = $pid ] && systemctl -q is-active $unit"
cp /root/Setup.txt.good "$settings/Setup.txt"

echo "== systemctl stop"
check "systemctl stop tarvik@demo succeeds" systemctl stop "$unit"
check "it ended cleanly: inactive, result success, exit status 0" \
  test "$(prop "$unit" ActiveState) $(prop "$unit" Result) $(prop "$unit" ExecMainStatus)" = "inactive success 0"
check "and journaled its stop" poll_until 10 journal_has "$unit" '^stop reason="SIGTERM" code=0'

echo "== the options file"
# Read by systemd at each start; the service journals JSON with the
# watchdog it was given.
echo 'TARVIK_OPTIONS=--json --watchdog 45' >"$settings/options"
check "tarvik@demo starts with options" systemctl start "$unit"
invocation=$(prop "$unit" InvocationID)
json_start() {
  journalctl "_SYSTEMD_INVOCATION_ID=$invocation" -o cat --no-pager |
    grep -q '^{"time":"[^"]*","event":"start",.*"watchdog":45[,}]'
}
check "its journal is JSON, with the watchdog of the options file" poll_until 20 json_start
same "the options are its arguments" \
  "/usr/bin/tarvik-service --dir /etc/tarvik/demo --control /run/tarvik/demo.sock --json --watchdog 45" \
  "$(tr '\0' ' ' <"/proc/$(prop "$unit" MainPID)/cmdline" | sed 's/ $//')"
systemctl stop "$unit"
rm "$settings/options"

echo "== file modes: what the service's user reads"
# Each row: the file, its mode and owner, and whether the user tarvik (of
# the group tarvik) reads it. Each row is an instance of its own with a
# velorsim of its own, all started together; the folder is as the README
# makes it (root:tarvik, 750), the other file readable.
modes=(
  "orvane_cfg.txt 644 root:root reads"
  "orvane_cfg.txt 600 root:root denied"
  "orvane_cfg.txt 640 root:root denied"
  "orvane_cfg.txt 640 root:tarvik reads"
  "Setup.txt 644 root:root reads"
  "Setup.txt 600 root:root denied"
  "Setup.txt 640 root:root denied"
  "Setup.txt 640 root:tarvik reads"
)
row=0
for entry in "${modes[@]}"; do
  read -r file mode owner outcome <<<"$entry"
  row=$((row + 1))
  folder=/etc/tarvik/mode$row
  install -d -m 750 -g tarvik "$folder"
  printf 'Listen port\n%s\nSend port\n%s\nSimulator address\n127.0.0.1\nAdmin password\ns3rv1ce\n' \
    $((30100 + row)) $((30200 + row)) >"$folder/orvane_cfg.txt"
  cp "$settings/Setup.txt" "$folder/Setup.txt"
  chown root:tarvik "$folder/orvane_cfg.txt" "$folder/Setup.txt"
  chmod 640 "$folder/orvane_cfg.txt" "$folder/Setup.txt"
  chown "$owner" "$folder/$file"
  chmod "$mode" "$folder/$file"
  systemd-run --quiet --unit="velorsim-mode$row" --property=Type=exec /usr/bin/velorsim --port $((30200 + row)) \
    --password-file /root/velorsim-password --log "/root/velorsim-mode$row.log"
done
row=0
for entry in "${modes[@]}"; do
  read -r file mode owner outcome <<<"$entry"
  row=$((row + 1))
  poll_until 30 grep -q "note listening" "/root/velorsim-mode$row.log"
  systemctl start "tarvik@mode$row.service" 2>/dev/null
done
row=0
for entry in "${modes[@]}"; do
  read -r file mode owner outcome <<<"$entry"
  row=$((row + 1))
  instance=tarvik@mode$row.service
  what="$file $mode $owner"
  check_out=$(tarvik-service --check --as tarvik --dir "/etc/tarvik/mode$row" 2>&1)
  if [ "$outcome" = reads ]; then
    check "$what: the instance logs in" poll_until 30 journal_has "$instance" '^link answered'
    check "$what: --check --as tarvik reads it" lacks 'cannot be read' "$check_out"
  else
    check "$what: the instance ends failed, with exit status 2" \
      test "$(prop "$instance" ActiveState) $(prop "$instance" ExecMainStatus)" = "failed 2"
    check "$what: the error names the file, the folder and the reason" \
      sh -c "journalctl -u $instance -p err -o cat --no-pager |
             grep -F 'file=\"$file\"' | grep -F 'dir=\"/etc/tarvik/mode$row\"' | grep -qF 'Permission denied'"
    check "$what: --check --as tarvik, run by root, says how to let tarvik read it" \
      grep -qF "$file: cannot be read in \"/etc/tarvik/mode$row\": Permission denied" <<<"$check_out"
    check "$what: with the fix" grep -qF "chgrp tarvik $file && chmod 640 $file" <<<"$check_out"
  fi
  systemctl stop "tarvik@mode$row.service" "velorsim-mode$row.service"
  systemctl reset-failed "tarvik@mode$row.service" 2>/dev/null
done

echo "== a login that is never answered"
# A wrong password: velorsim stays silent. The instance's options file
# shortens the wait before the error.
install -d -m 750 -g tarvik /etc/tarvik/wrongpw
printf 'Listen port\n30301\nSend port\n30302\nSimulator address\n127.0.0.1\nAdmin password\nwr0ng\n' \
  | install -m 640 -g tarvik /dev/stdin /etc/tarvik/wrongpw/orvane_cfg.txt
install -m 640 -g tarvik "$settings/Setup.txt" /etc/tarvik/wrongpw/
echo 'TARVIK_OPTIONS=--answer-timeout 2' >/etc/tarvik/wrongpw/options
systemd-run --quiet --unit=velorsim-wrongpw --property=Type=exec /usr/bin/velorsim --port 30302 \
  --password-file /root/velorsim-password --log /root/velorsim-wrongpw.log
poll_until 30 grep -q "note listening" /root/velorsim-wrongpw.log
systemctl start tarvik@wrongpw.service
check "velorsim refuses its password" poll_until 30 grep -q 'note HLO refused: wrong password' /root/velorsim-wrongpw.log
unanswered() {
  journalctl -u tarvik@wrongpw.service -p err -o cat --no-pager |
    grep -q '^link unanswered simulator="127.0.0.1:30302" seconds=2 check='
}
check "an error names what to check, after the answer timeout" poll_until 30 unanswered
# From the announcement to the error: the timeout, and not much more
# (by the journal's monotonic clock).
stamp() {
  journalctl -u tarvik@wrongpw.service -o short-monotonic --no-pager |
    sed -n "s/^\[ *\([0-9.]*\)\] .*: $1 .*/\1/p" | head -n 1
}
waited=$(awk -v a="$(stamp 'link announced')" -v e="$(stamp 'link unanswered')" \
  'BEGIN { if (a != "" && e != "") printf "%.1f", e - a }')
check "within the bound: 2 s after the announcement (${waited:-?} s)" \
  awk -v w="$waited" 'BEGIN { exit !(w != "" && w >= 1 && w < 15) }'
check "systemd's status text says it" \
  sh -c "systemctl show -p StatusText --value tarvik@wrongpw.service | grep -q '^no answer from 127.0.0.1:30302 for 2 s: check'"
check "the unit stays active" is_state tarvik@wrongpw.service active
systemctl stop tarvik@wrongpw.service velorsim-wrongpw.service

. "$(dirname "$0")/systemd-reach.sh"

echo "== enabled at boot, upgraded, removed"
check "systemctl enable tarvik@demo" systemctl enable --quiet "$unit"
check "is enabled" test "$(systemctl is-enabled "$unit")" = enabled
systemctl start "$unit"
pid=$(prop "$unit" MainPID)
check "the package installs over itself" sh -c 'dpkg -i /root/tarvik.deb >/root/upgrade.log 2>&1'
check "and the running instance goes on with the new program" \
  sh -c "systemctl -q is-active $unit && [ \"\$(systemctl show -p MainPID --value $unit)\" != $pid ]"
check "dpkg --purge tarvik" sh -c 'dpkg --purge tarvik >/root/purge.log 2>&1'
check "the running instance was stopped" sh -c "! systemctl -q is-active $unit"
check "no tarvik-service process is left" sh -c "! grep -qx tarvik-service /proc/[0-9]*/comm 2>/dev/null"
enable_links() { find /etc/systemd/system -path '*.wants/tarvik@*' 2>/dev/null; }
links=$(enable_links)
check "no instance's enable link is left${links:+: $links}" test -z "$links"
check "the package installs again" sh -c 'dpkg -i /root/tarvik.deb >/root/reinstall.log 2>&1'
check "and its instances are not enabled" test "$(systemctl is-enabled "$unit" 2>/dev/null)" = disabled

checks_done
