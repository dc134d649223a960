#!/usr/bin/env bash
# Typed keys as the simulator receives them, with terminal_udp_tool
# listening in its place: S greets it; UTF-8 input becomes Windows-1252;
# Backspace, Tab, Escape and Enter edit and end lines; an escape sequence
# the terminal sends for a key is never taken as Escape, nor is Alt with a
# key; C sends one key with the Shift and Ctrl state read off the
# character.
source "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8

read -r listen send <<<"$(free_ports 2 | tr "\n" " ")"
write_link_settings "$WORK" "$listen" "$send" "pass word"
"$UDP_TOOL" listen "$send" 120 >"$WORK/sim.log" 2>&1 &
BACKGROUND+=($!)
start_tarvik

# The packet with this prefix (tag, length, bytes in hex) has arrived.
sent() {
    grep -q "^$1" "$WORK/sim.log"
}
sent_count() {
    grep -c "^$1" "$WORK/sim.log" || true
}
expect_sent() {
    wait_until 5 "the simulator to receive: $1" sent "$1"
}

keys h
wait_until 5 "the link to open" screen_has "Press S to connect to Velor"

# S: "HLO" with the listen port (little-endian), options 5 and the
# password, then "SST".
keys S
hello="HLO 24 48 4c 4f 00 $(printf '%02x %02x' $((listen & 255)) $((listen >> 8))) 05 00 70 61 73 73 20 77 6f 72 64 00"
expect_sent "$hello"
expect_sent "SST 8 53 53 54 00 00 00 00 00"

# T, a line with characters outside ASCII, Backspace, Enter: "MST" with
# the Windows-1252 bytes (e acute E9, euro sign 80, a); a character that
# code page lacks (the snowman) is ignored.
keys t
wait_until 5 "the editor" screen_has "Type message"
type_text "é€☃ab"
keys BSpace Enter
expect_sent "MST 68 4d 53 54 00 e9 80 61 00"

# An escape sequence for a key the program does not know arrives whole
# and is dropped: the line goes on instead of ending as Escape would end it.
keys t
type_text "y"
raw_input 1b 5b 39 39 7e
type_text "z"
keys Enter
expect_sent "MST 68 4d 53 54 00 79 7a 00"

# Alt with a key arrives as Escape and the key at once: read as Alt, as
# the Windows window gets it, so it neither drops the line nor types
# anything; a lone Escape still ends the line (below).
keys t
type_text "a"
keys M-x M-1
type_text "b"
keys Enter
expect_sent "MST 68 4d 53 54 00 61 62 00"
screen_lacks "Unknown Key" || fail "an Alt key reached the program as a key"
# Alt+F and Alt+H drop the File and Help menus.
keys M-f
wait_until 5 "the File menu by Alt+F" screen_has "│ Exit │"
keys Escape Escape
wait_until 5 "the File menu to close" screen_lacks "│ Exit │"
keys M-h
wait_until 5 "the Help menu by Alt+H" screen_has "│ About ... │"
keys Escape Escape
wait_until 5 "the Help menu to close" screen_lacks "│ About ... │"

# Escape ends a line without sending; Tab sends it to connection 1.
keys t
type_text "q"
wait_until 5 "the line typed" row_is 11 "$(printf '%*s' 39 '')q"
keys Escape
wait_until 5 "the line to end" screen_has "T : msg, C : char, S : start, I : info"
sleep 0.3  # a key right behind an Escape would come with Alt
keys t
type_text "x"
keys Tab
expect_sent "MTC 72 4d 54 43 00 01 00 00 00 78 00"
[ "$(sent_count "MST 68 4d 53 54 00 71")" = 0 ] || fail "Escape sent the line"

# C then a key: "SCH" with the code and the modifiers read off it.
for case in "A:41 01" "C-a:01 02" "Enter:0d 00" "Escape:1b 00" "%:25 01" "7:37 00" "BSpace:08 00"; do
    key=${case%%:*}
    want=${case#*:}
    keys c
    wait_until 5 "the key prompt" screen_has "Press key to send"
    if [ "$key" = "%" ] || [ "$key" = "7" ]; then type_text "$key"; else keys "$key"; fi
    expect_sent "SCH 8 53 43 48 00 $want 00 00"
    wait_until 5 "the prompt to clear" screen_lacks "Press key to send"
done

# Nothing ever answers here: 10 s after S the bar says what to check.
wait_until 15 "the hint" screen_has "no answer for"
[[ "$(screen_row 1)" == *"s: check address, ports, password   F10: menu" ]] || fail "menu bar: '$(screen_row 1)'"

exit_cleanly
echo "PASS"
