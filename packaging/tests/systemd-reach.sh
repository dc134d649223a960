# Sourced by systemd-inside.sh while tarvik@demo is set up and velorsim
# runs: the metrics for the node exporter's textfile collector, scraped
# once by the real exporter, a webhook posted to it, and the command
# socket, which an operator in the group tarvik uses and another user
# cannot open.

echo "== metrics for Prometheus"
textfile=/var/lib/prometheus/node-exporter
prom=$textfile/tarvik-demo.prom
# As the README says: the group tarvik may write the collector's folder.
install -d "$textfile"
chgrp tarvik "$textfile"
chmod g+w "$textfile"
echo "TARVIK_OPTIONS=--metrics $prom" >"$settings/options"
check "tarvik@demo starts with --metrics" systemctl start "$unit"
check "the metrics file says logged in and answered" poll_until 30 \
  grep -qx 'tarvik_logged_in{server="demo"} 1' "$prom"
# The file before stays as tarvik-demo.prom.tmp, which the collector
# does not read: only one file of ours ends in .prom.
check "readable by the exporter, and one file of ours for the collector" \
  test "$(stat -c %a "$prom") $(ls "$textfile" | grep -c 'tarvik.*\.prom$')" = "644 1"
check "the unit writes there and nowhere else" \
  test "$(prop "$unit" ReadWritePaths)" = "-$textfile"
systemd-run --quiet --unit=node-exporter --uid=prometheus --property=Type=exec \
  /usr/bin/prometheus-node-exporter --web.listen-address=127.0.0.1:9199 \
  --collector.disable-defaults --collector.textfile --collector.textfile.directory="$textfile"
scrape() { curl -fsS http://127.0.0.1:9199/metrics >/root/scrape.txt 2>/dev/null; }
check "the node exporter is scraped once" poll_until 30 scrape
check "with the instance's metrics" grep -q '^tarvik_logged_in{server="demo"} 1$' /root/scrape.txt
check "and its version" grep -q '^tarvik_build_info{server="demo",version="[0-9.]*"} 1$' /root/scrape.txt
check "and no error reading the file" grep -q '^node_textfile_scrape_error 0$' /root/scrape.txt

echo "== a webhook, posted by the service's own HTTPS process"
# The exporter is the nearest HTTP server: an answer with any status shows
# that the post went out, under the unit's sandbox, from the process that
# alone opens libcurl, and came back.
printf 'http://127.0.0.1:9199/tarvik\n' | install -m 640 -g tarvik /dev/stdin "$settings/hook.url"
printf '[[webhook]]\nname = "exporter"\nurl_file = "hook.url"\nformat = "json"\nevents = ["link", "login"]\n' |
  install -m 640 -g tarvik /dev/stdin "$settings/Notify.toml"
echo "TARVIK_OPTIONS=--metrics $prom --verbose" >"$settings/options"
check "tarvik@demo restarts with a webhook" systemctl restart "$unit"
check "its post is answered" poll_until 30 journal_has "$unit" '^webhook (posted|failed) name=exporter .*status=[0-9]+'
main=$(prop "$unit" MainPID)
child=$(cat /proc/"$main"/task/*/children | tr -d ' \n')
check "libcurl is in the webhooks' process, not in the service" \
  sh -c "! grep -q libcurl /proc/$main/maps && grep -q libcurl /proc/$child/maps"
rm "$settings/Notify.toml" "$settings/hook.url"
echo "TARVIK_OPTIONS=--metrics $prom" >"$settings/options"
check "tarvik@demo restarts without it" systemctl restart "$unit"
systemctl stop node-exporter

echo "== the command socket"
useradd --create-home --groups tarvik alice
useradd --create-home bob
# alice TEXT: tarvik-service --send demo TEXT as alice, whose groups
# include tarvik.
alice() { setpriv --reuid=alice --regid=alice --init-groups -- tarvik-service --send demo "$1"; }
alice_gets() { [ "$(alice "$1")" = "$2" ]; }
alice_status() { alice status | grep -q '"logged_in":true'; }
check "/run/tarvik/demo.sock is tarvik:tarvik, mode 660, in a folder of mode 750" \
  test "$(stat -c '%U:%G %a' /run/tarvik /run/tarvik/demo.sock | tr '\n' ' ')" = "tarvik:tarvik 750 tarvik:tarvik 660 "
check "an operator in the group tarvik sends a chat line" alice_gets "hello from alice" sent
check "it reaches velorsim" poll_until 10 grep -q 'recv MST text="hello from alice"' /root/velorsim.log
check "the journal names the operator" poll_until 10 \
  journal_has "$unit" '^command text="hello from alice" via=socket user="alice"$'
check "status answers logged in" alice_status
check "reload through the socket" alice_gets reload reloaded
code=0
setpriv --reuid=bob --regid=bob --init-groups -- tarvik-service --send demo "from bob" >/root/bob.out 2>/root/bob.err ||
  code=$?
check "another user is refused (exit status 1)" test "$code" = 1
check "and told why" grep -q 'permission denied' /root/bob.err
sleep 1
check "nothing of the refused line reaches the journal" \
  sh -c "! journalctl -u $unit -o cat --no-pager | grep -q 'from bob'"

check "systemctl stop tarvik@demo" systemctl stop "$unit"
check "the last metrics file says it is down" grep -qx 'tarvik_up{server="demo"} 0' "$prom"
check "its socket is gone, the folder kept for the other instances" \
  sh -c '[ ! -e /run/tarvik/demo.sock ] && [ -d /run/tarvik ]'
rm "$settings/options" "$prom"
