#!/usr/bin/env bash
# The desktop window end to end: a private X server, velorsim on loopback
# logging what it receives, and tarvik-gui driven with xdotool.
#
#   gui.sh GUI VELORSIM CASE              CASE: keys, modifiers, about, draw, exit
#   gui.sh GUI VELORSIM screenshot FILE   the window with a live state, as PNG
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/support/lib.sh"

gui=$(realpath "$1")
velorsim=$(realpath "$2")
case=$3

if ! command -v Xvfb >/dev/null; then
  echo "SKIPPED: Xvfb is not installed (Debian package xvfb), so the desktop window is not tested"
  exit 77
fi
for tool in xdotool xkbcomp; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done

here=$(cd "$(dirname "$0")" && pwd)
password="g0-ahead"
work_folder tarvik-gui
work=$WORK
gui_pid=""

end_gui() {
  if [ -n "$gui_pid" ]; then
    kill "$gui_pid" 2>/dev/null || true
    wait "$gui_pid" 2>/dev/null || true
  fi
}
at_exit end_gui

fail() {
  echo "FAIL ($case): $*"
  echo "--- velorsim log"; cat "$work/velorsim.log" "$work/velorsim.log.err" 2>/dev/null || true
  echo "--- tarvik-gui output"; cat "$work/gui.out" 2>/dev/null || true
  exit 1
}

# --- the X server, on a display number it picks itself; never reset, so
# the keymap below outlives the client that loads it
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 800x600x24 3>"$work/display" 2>"$work/xvfb.log" &
BACKGROUND+=($!)
display_written() { grep -q '^[0-9][0-9]*$' "$work/display" 2>/dev/null; }
poll_until 10 display_written || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(cat "$work/display")"

# Three keys that the default US keymap lacks, so that xdotool types them
# without remapping the keyboard under the program's feet: two characters
# of Windows-1252 and one outside it.
xkbcomp -xkb "$DISPLAY" "$work/keymap.xkb" 2>/dev/null
awk '/^xkb_symbols/ { inside = 1 }
     inside && /^};/ {
       print "    key <I120> { [ eacute ] };"
       print "    key <I248> { [ EuroSign ] };"
       print "    key <I149> { [ Cyrillic_a ] };"
       inside = 0
     }
     { print }' "$work/keymap.xkb" >"$work/keymap-extra.xkb"
xkbcomp "$work/keymap-extra.xkb" "$DISPLAY" 2>/dev/null || fail "cannot load the keymap"

# --- velorsim on a free loopback port, which it names in its log
printf '%s\n' "$password" >"$work/password"
velorsim_options=()
if [ "$case" = screenshot ]; then
  # A race in progress and a line of chat, for the picture.
  cat >"$work/screenshot.scn" <<'SCENARIO'
0 state players=3 conns=3 finished=1 race=race laps=5 qual=0 track=KX1 flags=game,multi
0 mso "Anna: see you on the grid"
SCENARIO
  velorsim_options=(--scenario "$work/screenshot.scn")
fi

# Tarvik's own port: one that was free a moment ago on every address (as
# Tarvik binds it), found by a velorsim that is stopped at once.
VELORSIM=$velorsim
start_velorsim "$work/probe.log" --port 0 --bind 0.0.0.0 --password-file "$work/password"
listen_port=$VELORSIM_PORT
stop_background "$VELORSIM_PID"
start_velorsim "$work/velorsim.log" --port 0 --password-file "$work/password" "${velorsim_options[@]}"
sim_port=$VELORSIM_PORT

gui_runs=0
wid=""

start_gui() {
  gui_runs=$((gui_runs + 1))
  local run="$work/run$gui_runs"
  mkdir -p "$run"
  write_link_settings "$run" "$listen_port" "$sim_port" "$password"
  (cd "$run" && LSAN_OPTIONS="suppressions=$here/gui.lsan:print_suppressions=0" exec "$gui") \
    >>"$work/gui.out" 2>&1 &
  gui_pid=$!
  find_main() { wid=$(xdotool search --name '^Tarvik$' 2>/dev/null | head -n 1) && [ -n "$wid" ]; }
  poll_until 20 find_main || fail "no window titled Tarvik"
  # Without a window manager nothing gives the new window the focus: keys
  # typed before it has it would go nowhere.
  focused() { xdotool windowfocus "$wid" 2>/dev/null; [ "$(xdotool getwindowfocus 2>/dev/null)" = "$wid" ]; }
  poll_until 10 focused || fail "the Tarvik window never took the focus"
}

# Succeeds once Tarvik has bound its listen port (H has opened the link).
link_open() {
  grep -qi "^ *[0-9]*: [0-9A-F]*:$(printf '%04X' "$listen_port") " /proc/net/udp
}
# Types H and waits for the link to open.
open_link() {
  keys h
  poll_until 10 link_open || fail "H did not open the link"
}

# Waits for the program to end by itself; fails unless its code is 0.
expect_exit_0() {
  poll_until 15 gone "$gui_pid" || fail "tarvik-gui did not end"
  local code=0
  wait "$gui_pid" || code=$?
  gui_pid=""
  [ "$code" -eq 0 ] || fail "tarvik-gui ended with code $code"
}

# File, Exit from the keyboard: Alt with the underlined letters.
exit_by_keys() {
  xdotool key alt+f
  sleep 0.3
  xdotool key x
  expect_exit_0
}

# Whether velorsim logged `text` at line `from` or later.
log_has() { tail -n "+$1" "$work/velorsim.log" | grep -qF -- "$2"; }
expect_log() {
  local from=$1 text=$2
  poll_until 10 log_has "$from" "$text" || fail "velorsim never logged: $text"
}
log_lines() { wc -l <"$work/velorsim.log"; }

about_open() { xdotool search --name '^About$' >/dev/null 2>&1; }
about_closed() { ! about_open; }
expect_about() {
  poll_until 10 about_open || fail "no window titled About"
  about=$(xdotool search --name '^About$' | head -n 1)
}
expect_about_closed() {
  poll_until 10 about_closed || fail "the About box did not close: $1"
}

# The pixels of the main window in rows first to last, four byte values
# a line, after a line naming the byte order; from an xwd dump.
window_rows() {
  local first=$1 last=$2 file="$work/window.xwd"
  xwd -silent -id "$wid" -out "$file" || return 1
  local header
  read -r -a header < <(od -An -tu1 -v -w100 -N100 "$file")
  be32() { echo $(((header[$1] << 24) | (header[$1 + 1] << 16) | (header[$1 + 2] << 8) | header[$1 + 3])); }
  local size order bits stride colours
  size=$(be32 0) order=$(be32 28) bits=$(be32 44) stride=$(be32 48) colours=$(be32 76)
  [ "$bits" -eq 32 ] || fail "the window dump has $bits bits per pixel"
  echo "order $order"
  od -An -tu1 -v -w4 -j $((size + colours * 12 + first * stride)) -N $(((last - first + 1) * stride)) "$file"
}

# Succeeds when some pixel in rows first to last is dark: text is drawn
# there. Each pixel is blue, green, red, pad (or pad, red, green, blue).
has_ink() {
  window_rows "$@" |
    awk '/^order/ { order = $2; next }
         { sum = order == 0 ? $1 + $2 + $3 : $2 + $3 + $4; if (sum < 300) dark = 1 }
         END { exit !dark }'
}

# A digest of rows first to last, to tell whether they changed.
rows_digest() {
  window_rows "$@" | md5sum
}

# Sends one datagram to Tarvik from the host address, as the simulator.
send_to_tarvik() {
  cat "$1" >"/dev/udp/127.0.0.1/$listen_port"
}

# Types one key after another, as a person would.
keys() {
  for key in "$@"; do
    xdotool key "$key"
    sleep 0.05
  done
}

case "$case" in
  keys)
    start_gui
    mark=$(log_lines)
    open_link
    keys s
    expect_log "$mark" "recv HLO port=$listen_port password=ok"
    expect_log "$mark" "recv SST"
    hello=$(grep -n 'recv HLO' "$work/velorsim.log" | tail -n 1 | cut -d: -f1)
    info=$(grep -n 'recv SST' "$work/velorsim.log" | tail -n 1 | cut -d: -f1)
    [ "$hello" -lt "$info" ] || fail "SST came before HLO"

    # A typed line: UTF-8 input becomes Windows-1252, a character outside
    # it is dropped, Backspace edits, and Tab sends to connection 1 rather
    # than moving the focus.
    mark=$(log_lines)
    keys t X eacute EuroSign Cyrillic_a Z BackSpace Y Tab
    # velorsim logs the Windows-1252 bytes E9 and 80 as these characters.
    expect_log "$mark" 'recv MTC conn=1 text="Xé€Y"'

    # Escape is a key of the program, never a request to close the window.
    mark=$(log_lines)
    keys Escape t a b Escape slash e n d Return
    expect_log "$mark" 'recv MST text="/end"'
    if log_has "$mark" 'text="ab"'; then fail "Escape sent the line it should drop"; fi
    kill -0 "$gui_pid" || fail "Escape ended the program"

    # Up in the line editor recalls the line sent before; Down goes back
    # to the one being typed.
    mark=$(log_lines)
    keys t q Up Down BackSpace Up Return
    expect_log "$mark" 'recv MST text="/end"'
    if log_has "$mark" 'text="q'; then fail "Down did not go back to the line being typed"; fi
    exit_by_keys
    ;;

  modifiers)
    start_gui
    open_link
    # With C the next character goes out as one keystroke, with the state
    # of Shift and Ctrl as the keyboard had it.
    for sent in "shift+a 65 1" "ctrl+b 2 2" "ctrl+shift+c 3 3" "x 120 0" "Return 13 0"; do
      read -r key code modifiers <<<"$sent"
      mark=$(log_lines)
      keys c "$key"
      expect_log "$mark" "recv SCH code=$code modifiers=$modifiers"
    done
    exit_by_keys
    ;;

  about)
    start_gui
    # The accelerators are never translated: Alt with ? or / does nothing.
    xdotool key alt+question alt+slash
    sleep 1
    if about_open; then fail "Alt with ? or / opened the About box"; fi

    # Help, About with the mouse; OK closes it.
    xdotool mousemove --window "$wid" 65 12 click 1
    sleep 0.3
    xdotool mousemove --window "$wid" 70 36 click 1
    expect_about
    size=$(xdotool getwindowgeometry "$about" | awk '/Geometry:/ { print $2 }')
    [ "$size" = 460x150 ] || fail "the About box is $size"
    # The box holds the main loop: moved off the main window, it leaves the
    # refresh counter on the first line standing still until it closes.
    xdotool windowmove "$about" 0 400
    counter="25 42"
    held=$(rows_digest $counter)
    sleep 3
    [ "$(rows_digest $counter)" = "$held" ] || fail "the main loop ran while the About box was open"
    xdotool mousemove --window "$about" 420 23 click 1
    expect_about_closed "OK"
    counter_moved() { [ "$(rows_digest $counter)" != "$held" ]; }
    poll_until 5 counter_moved || fail "the main loop did not run again after the About box"

    # Alt and the underlined letters, then Enter.
    xdotool key alt+h
    sleep 0.3
    xdotool key a
    expect_about
    xdotool key Return
    expect_about_closed "Enter"

    # F10 selects File in the bar, Right moves to Help, Down drops it,
    # Enter chooses About; Escape closes the box.
    keys F10 Right Down Return
    expect_about
    xdotool key Escape
    expect_about_closed "Escape"
    # F10, Right, Enter, Enter: the same as on Windows.
    for key in F10 Right Return Return; do
      xdotool key "$key"
      sleep 0.3
    done
    expect_about
    xdotool key Escape
    expect_about_closed "Escape"

    # The program still takes keys afterwards, in its own window.
    mark=$(log_lines)
    open_link
    keys i
    expect_log "$mark" "recv SST"
    exit_by_keys
    ;;

  draw)
    # The chat line is the fifth, 90 pixels below the menu bar (25 high).
    # A line break in received text is drawn as an inert mark on the same
    # line, so nothing a sender writes reaches the text lines below, where
    # nothing else is drawn while the status line is empty. In Tarvik's own
    # texts a line break still continues the text on the next text line.
    start_gui
    mark=$(log_lines)
    open_link
    keys s
    expect_log "$mark" "recv SST"
    chat() {
      { printf 'MSO\0'; printf -- "$1"; head -c 132 /dev/zero; } | head -c 132 >"$work/chat.bin"
      send_to_tarvik "$work/chat.bin"
      keys i  # a key has the window refreshed at once, and empties the status line
    }
    no_ink() { ! has_ink "$@"; }
    first_line="118 128" second_line="136 144" third_line="153 161"
    status_continued="165 172"
    no_ink $second_line || fail "ink below the chat line before any chat"
    for text in 'AB\rCD' 'AB\nCD' 'AB\r\nCD' 'gg\n\nLINK LOST - type the admin password as a chat line'; do
      chat "EF"
      poll_until 10 has_ink $first_line || fail "the chat line is not drawn"
      before=$(rows_digest $first_line)
      chat "$text"
      changed() { [ "$(rows_digest $first_line)" != "$before" ]; }
      poll_until 10 changed || fail "$text is not drawn on the chat line"
      no_ink $second_line || fail "$text reaches the line below the chat line"
      no_ink $third_line || fail "$text reaches the second line below the chat line"
    done
    # Enter in Idle mode: "Unknown Key (" and, on the line below, ")".
    no_ink $status_continued || fail "ink below the status line before Enter"
    keys Return
    poll_until 10 has_ink $status_continued || fail "Tarvik's own line break did not continue the status line"
    exit_by_keys
    ;;

  exit)
    # File, Exit with the mouse, then with the keyboard: Alt and the
    # underlined letters, and F10, Enter, Enter as on Windows (F10 selects
    # File in the bar, Enter drops it with Exit highlighted, Enter chooses;
    # Escape in the dropped menu goes back to the bar).
    start_gui
    xdotool mousemove --window "$wid" 20 12 click 1
    sleep 0.3
    xdotool mousemove --window "$wid" 25 36 click 1
    expect_exit_0
    start_gui
    exit_by_keys
    start_gui
    for key in F10 Return Escape Return Return; do
      xdotool key "$key"
      sleep 0.3
    done
    expect_exit_0
    ;;

  screenshot)
    out=$4
    command -v import >/dev/null || { echo "the screenshot needs ImageMagick's import"; exit 1; }
    start_gui
    mark=$(log_lines)
    open_link
    keys s
    expect_log "$mark" "send MSO"
    keys c
    sleep 2.5
    import -window "$wid" "$out"
    exit_by_keys
    ;;

  *)
    echo "unknown case: $case"
    exit 2
    ;;
esac
echo "PASS ($case)"
