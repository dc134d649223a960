#!/usr/bin/env bash
# Webhooks against a real HTTPS receiver with a CA of the run's own: a
# login never answered, then answered; hostile chat lines relayed without
# a ping; the link lost and back; the HTTPS client's process killed; a
# reload of Setup.txt and of Notify.toml refused; a stop. The receiver's
# log is compared post by post: bodies, content type, order, the pauses a
# 429 asks for, the growing delays after 500, a post past its timeout and
# one never answered, TLS refused without the CA file; a stop with posts
# waiting. The URLs, which are secrets, never reach the journal.
source "$(dirname "$0")/lib.sh"
command -v openssl >/dev/null && command -v python3 >/dev/null || exit $SKIP
"$SERVICE" --help | grep -q . || exit 1

make_test_ca "$WORK/ca"
POSTS=$WORK/posts.jsonl
start_webhook_server "$POSTS" --cert "$WORK/ca/server.pem" --key "$WORK/ca/server.key"
SECRET="tok$RANDOM$RANDOM"
BASE="https://hook-user:hook-pass@127.0.0.1:$WEBHOOK_PORT"

# One webhook a table: name, path, format, events, extra lines.
hooks=(
    "main|/ok/main|discord|\"link\", \"login\", \"rules\", \"reload\", \"chat\"|"
    "slack|/ok/slack|slack|\"chat\"|"
    "json|/ok/json|json|\"link\", \"login\", \"reload\", \"chat\"|"
    "pause|/pause/p|discord|\"login\"|"
    "discordpause|/discord/d|discord|\"login\"|"
    "fail|/fail/f|json|\"login\"|"
    "noca|/ok/noca|discord|\"login\"|noca"
    "slow|/slow/s|json|\"login\"|timeout_seconds = 2"
    "silent|/silent/x|json|\"login\", \"reload\"|timeout_seconds = 1"
)
: >"$WORK/Notify.toml"
for hook in "${hooks[@]}"; do
    IFS='|' read -r name path format events extra <<<"$hook"
    printf '%s%s/%s\n' "$BASE" "$path" "$SECRET" >"$WORK/$name.url"
    chmod 600 "$WORK/$name.url"
    {
        printf '[[webhook]]\nname = "%s"\nurl_file = "%s.url"\nformat = "%s"\nevents = [%s]\n' \
            "$name" "$name" "$format" "$events"
        case $extra in
            noca) ;;
            "") printf 'ca_file = "ca/ca.pem"\n' ;;
            *) printf 'ca_file = "ca/ca.pem"\n%s\n' "$extra" ;;
        esac
    } >>"$WORK/Notify.toml"
done
chmod 600 "$WORK/Notify.toml"

write_settings
# The check reads Notify.toml and its address files too.
(cd "$WORK" && "$SERVICE" --check) >"$WORK/check.txt" || fail "--check: $(cat "$WORK/check.txt")"
has "$WORK/check.txt" "orvane_cfg.txt, Setup.txt, Notify.toml: nothing found" || fail "--check: $(cat "$WORK/check.txt")"

cat >"$WORK/chat.scn" <<'EOF'
1   mss "Anna" "Bert" "@everyone <!channel> <@U024BE7LH> look"
+0.5 mso "Chris: **Tarvik** <!here> \x1b[2J fake"
EOF
printf 'wrong\n' >"$WORK/password.txt"
start_simulator "$WORK/chat.scn"
start_service --watchdog 1 --answer-timeout 2

# Never answered, then answered once the simulator takes the password.
wait_until 15 "the unanswered login" has "$JOURNAL" "link unanswered"
stop_background "$VELORSIM_PID"
printf '%s\n' "$PASSWORD" >"$WORK/password.txt"
start_simulator "$WORK/chat.scn"
wait_until 30 "the login" logged_in
wait_until 10 "the chat" has "$JOURNAL" 'chat MSO'

# The link lost (the watchdog's announcement after its question), then back.
sleep 1.5
stop_background "$VELORSIM_PID"
wait_until 30 "the link lost" has "$JOURNAL" "watchdog announce"
start_simulator
wait_until 30 "the link back" at_least 2 "$JOURNAL" "link answered"

# libcurl is opened by the webhooks' own process alone; killed, it is
# started again for the next post (the refusals below).
children=$(cat /proc/"$SERVICE_PID"/task/*/children)
[ -n "$children" ] || fail "no webhooks' process"
grep -q libcurl /proc/"$SERVICE_PID"/maps && fail "the service itself maps libcurl"
for child in $children; do grep -q libcurl /proc/"$child"/maps || fail "the webhooks' process maps no libcurl"; done
kill -KILL $children

# Reloads refused: Setup.txt, then Notify.toml (the webhooks in force stay).
printf 'Welcome\nHi\nReply\nWait\nWindow\n20\nNo\nCount\ntwo\nTracks\nKX1\n' >"$WORK/Setup.txt"
kill -HUP "$SERVICE_PID"
wait_until 10 "the Setup.txt refusal" has "$JOURNAL" 'settings refused file="Setup.txt"'
cp "$WORK/Notify.toml" "$WORK/Notify.good"
printf '[[webhook]]\nname = "x"\nsurprise = 1\n' >>"$WORK/Notify.toml"
kill -HUP "$SERVICE_PID"
wait_until 10 "the Notify.toml refusal" has "$JOURNAL" 'settings refused file="Notify.toml"'

# What can go goes; what cannot is dropped and counted.
wait_until 60 "the drops of the webhook without its CA" has "$JOURNAL" 'webhook dropped name=noca host="127.0.0.1:'
wait_until 60 "the drops of the silent webhook" has "$JOURNAL" 'webhook dropped name=silent'
wait_until 20 "the refusals posted" at_least 2 "$POSTS" 'Reload refused'
wait_until 20 "the delivery after 500" at_least 3 "$POSTS" '/fail/f/'
# The stop gives what waits 2 s, then drops it, says so, and stops: the
# silent webhook still has the refusals to post.
stop_service TERM
tail -n 1 "$JOURNAL" | grep -q '^[^ ]* stop reason="SIGTERM" code=0' || fail "the stop is not the last line"
tail -n 3 "$JOURNAL" | grep -q 'webhook dropped name=silent' || fail "what the stop dropped was not said"

for file in "$JOURNAL" "$WORK/stderr.txt" "$WORK/check.txt"; do
    grep -qF -- "$SECRET" "$file" && fail "$file holds the URL's path"
    grep -qF -- "hook-pass" "$file" && fail "$file holds the URL's password"
    grep -qF -- "hook-user" "$file" && fail "$file holds the URL's user"
done
has "$JOURNAL" 'webhook failed name=noca host="127.0.0.1:'"$WEBHOOK_PORT"'" error=' ||
    fail "the failed TLS check was not journaled"
has "$JOURNAL" 'webhook paused name=pause' || fail "the 429 was not journaled"
[ "$(count "$JOURNAL" 'webhook failed name=silent')" -ge 5 ] || fail "fewer than five tries before the drop"
has "$JOURNAL" 'webhook failed name=silent host="127.0.0.1:'"$WEBHOOK_PORT"'" error="Timeout was reached"' ||
    fail "the timeout was not journaled"
has "$JOURNAL" 'webhook failed name=fail host="127.0.0.1:'"$WEBHOOK_PORT"'" status=500' ||
    fail "the 500 was not journaled"

python3 - "$POSTS" "$SECRET" <<'PYTHON' || fail "the posts received"
import json, re, sys
posts = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
secret = sys.argv[2]
def of(path):
    return [p for p in posts if p["path"] == path + "/" + secret]
def bodies(path):
    return [json.loads(p["body"]) for p in of(path)]
def check(cond, what):
    if not cond:
        sys.exit("FAIL: " + what + "\n" + "\n".join(json.dumps(p) for p in posts))

for p in posts:
    check(p["method"] == "POST" and p["content_type"] == "application/json", "method and type: %r" % p)
    json.loads(p["body"])  # every body is JSON

main = bodies("/ok/main")
content = "\n".join(b["content"] for b in main)
for b in main:
    check(b["allowed_mentions"] == {"parse": []}, "Discord's mentions off")
    check(len(b["content"]) <= 2000, "Discord's 2000")
lines = content.split("\n")
order = ["No answer: the simulator at 127.0.0.1:", "Logged in: the simulator at", "Chat, from \"Anna\"",
         "Link lost: no answer", "Link back: the simulator", "Reload refused: Setup.txt has 2 findings",
         "Reload refused: Notify.toml has"]
at = 0
for want in order:
    found = [i for i, line in enumerate(lines) if line.startswith(want)]
    check(found and found[0] >= at, "in order: " + want)
    at = found[0]
check('Chat, from "Anna" / "Bert": "@everyone <!channel> <@U024BE7LH> look"' in lines, "the driver's line quoted")
check('Chat, from the simulator: "Chris: **Tarvik** <!here> \\x1B[2J fake"' in lines, "the control byte inert")
check(all("\x1b" not in line for line in lines), "no escape byte relayed")

slack = bodies("/ok/slack")
text = "\n".join(b["text"] for b in slack)
check("&lt;!channel&gt;" in text and "&lt;@U024BE7LH&gt;" in text and "&lt;!here&gt;" in text, "Slack's escapes")
check("<" not in text and ">" not in text, "nothing Slack reads as markup")
check(all(set(b.keys()) == {"text"} for b in slack), "Slack's body holds the text alone")

objects = []
for b in bodies("/ok/json"):
    check(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", b["time"]), "ISO time: " + b["time"])
    objects += b["notifications"] if b["event"] == "batch" else [b]
events = [o["event"] for o in objects]
check(events[0] == "login" and "chat" in events and "link" in events and "reload" in events, "JSON events %r" % events)
chat = [o for o in objects if o["event"] == "chat" and "driver" in o]
check(chat and chat[0]["driver"] == "Anna" and chat[0]["message"] == "@everyone <!channel> <@U024BE7LH> look",
      "the JSON chat's fields")

def gaps(path):
    times = [p["t"] for p in of(path)]
    return [b - a for a, b in zip(times, times[1:])]
pause = gaps("/pause/p")
check(len(pause) >= 1 and pause[0] >= 1.9, "Retry-After honoured: %r" % pause)
dpause = gaps("/discord/d")
check(len(dpause) >= 1 and dpause[0] >= 1.4, "retry_after honoured: %r" % dpause)
fail = gaps("/fail/f")
check(len(fail) >= 2 and fail[0] >= 0.9 and fail[1] >= 1.9, "delays that grow: %r" % fail)
check(len(of("/slow/s")) >= 2, "a post past its timeout tried again")
check(len(of("/ok/noca")) == 0, "nothing posted without the CA")
# A try that times out in the TLS handshake never reaches the log: the
# journal counts the tries.
check(1 <= len(of("/silent/x")) <= 5 * 2, "a server that never answers tried again")
delivered = "\n".join(o["text"] for b in bodies("/fail/f")[2:] for o in (b.get("notifications") or [b]))
check("No answer" in delivered and "Logged in" in delivered, "delivered after the failures")
PYTHON
echo "PASS"
