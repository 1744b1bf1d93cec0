# Told what happened, with real input events: a refused typed statement
# shows the server's reason; a click on the status line lists the texts
# whole; kestrix-server killed and started again, Local Server, and File >
# Save of the table on show works without picking anything again; the busy
# cursor while connecting to a server that does not answer, with a menu
# choice made meanwhile not run late; a dialog's title under a window
# manager. Screenshots go to $E2E_OUT/told.
set -u
. "$(dirname "$0")/lib.sh"
command -v sqlite3 >/dev/null || fail "no sqlite3 tool"
[ -x "${CURSOR_IMAGE:-}" ] || fail "no cursor_image helper"
out="$E2E_OUT/told"
mkdir -p "$out"
work=$(mktemp -d "/tmp/kestrix-e2e-told-XXXXXX")
cd "$work" || fail "no working folder"
trap 'kill -CONT "${SERVER_PID:-0}" 2>/dev/null; [ -n "${TWM_PID:-}" ] && kill "$TWM_PID"; e2e_cleanup; rm -rf "$work"' EXIT
e2e_own_display
e2e_start_server "$work/data" --demo
port=$SERVER_PORT
e2e_start_kestrix "$out/kestrix" -xrm "*logFile: $work/debug.log" -xrm "*connectTimeout: 20"

e2e_menu 2 0      # Control > Local Server
# demo, its one database; parts (contacts, cust, notes, parts, staff)
e2e_pick_until_shown 1 4 || { e2e_shot "$out/failed.png"; fail "the parts table did not show"; }

# A typed statement the server refuses: its reason follows "Query Failed !",
# so text is drawn in the status line well past where that fixed text ends.
e2e_click 300 95
xdotool type --delay 20 "selct * frm parts"
xdotool key Return
reasonShown() {
    e2e_shot "$out/refused.png" && [ "$(e2e_count_colour "$out/refused.png" "#000000" "170x20+570+42")" -gt 40 ]
}
e2e_wait_for 25 reasonShown
reason=$(e2e_count_colour "$out/refused.png" "#000000" "170x20+570+42")
[ "$reason" -gt 40 ] || fail "no reason after Query Failed ! ($reason dark pixels; see $out/refused.png)"

# A click on the status line lists the last texts, each whole.
e2e_click 600 52
history=$(timeout 10 xdotool search --sync --onlyvisible --name "Status History" | head -1)
[ -n "$history" ] || fail "no status history opened from the status line"
e2e_idle
import -window root "$out/history.png" || fail "no screenshot"
eval "$(xdotool getwindowgeometry --shell "$history")"
xdotool mousemove --window "$history" $((WIDTH / 2)) $((HEIGHT - 20)) click 1   # Close
e2e_wait_for 25 e2e_window_gone "Status History" || fail "the status history stayed open"

# The server dies and comes back on the same port with the same data.
kill -9 "$SERVER_PID"
wait "$SERVER_PID" 2>/dev/null
"$KESTRIX_SERVER" --data "$work/data" --port "$port" --demo 2>>"$work/data/server.log" &
SERVER_PID=$!
e2e_wait_for 50 grep -q "listening on .*:$port\$" "$work/data/server.log" || fail "the server did not come back"
e2e_menu 2 0      # Control > Local Server: the database of parts is chosen again
e2e_shot "$out/reconnected.png"
e2e_click 120 160 # the name cell of the first row
xdotool key End
for _ in $(seq 1 24); do xdotool key BackSpace; done
xdotool type --delay 30 "after reconnect"
e2e_menu 0 2      # File > Save, nothing picked since the reconnect
e2e_wait_for 50 e2e_sql_is "$work/data/demo.db" "select name from parts where id = 1" "after reconnect"
e2e_idle
e2e_shot "$out/saved.png"
name=$(sqlite3 "$work/data/demo.db" "select name from parts where id = 1")
[ "$name" = "after reconnect" ] || fail "File > Save after the reconnect did not save (name: $name; see $out/saved.png)"

# A server that does not answer: the connect waits with a busy cursor, the
# window is drawn meanwhile, and keys pressed meanwhile are dropped.
xdotool mousemove --window "$KESTRIX_WINDOW" 400 300
e2e_idle
"$CURSOR_IMAGE" "$work/idle.pam" >"$work/idle.txt" || fail "no cursor image"
kill -STOP "$SERVER_PID"
# Control > Local Server as e2e_menu chooses it, without waiting for the
# program to be idle after Return: it is busy connecting then.
xdotool key F10
e2e_idle
xdotool key Right Right
e2e_idle
xdotool key Down
e2e_wait_for 50 e2e_popup >/dev/null || fail "the Control menu did not open"
xdotool key Return
busyCursor() { "$CURSOR_IMAGE" "$work/busy.pam" >"$work/busy.txt" && ! cmp -s "$work/idle.pam" "$work/busy.pam"; }
e2e_wait_for 15 busyCursor
connectingShown() {
    import -window root "$work/waiting.png" &&
        [ "$(e2e_count_colour "$work/waiting.png" "#000000" "290x20+450+42")" -gt 60 ]
}
e2e_wait_for 10 connectingShown
# busy.pam is the busy cursor busyCursor saw.
read -r cx cy hx hy _ <"$work/busy.txt"
convert "$work/waiting.png" "$work/busy.pam" -geometry "+$((cx - hx))+$((cy - hy))" -composite "$out/busy.png"
cmp -s "$work/idle.pam" "$work/busy.pam" && fail "the cursor did not change while connecting"
waiting=$(e2e_count_colour "$work/waiting.png" "#000000" "290x20+450+42")
[ "$waiting" -gt 60 ] || fail "the window was not drawn while connecting ($waiting; see $out/busy.png)"
# Debug > Debug Kestrix ON chosen while the connect waits: not run late.
# The program reads no key until then, so the keys go in one burst.
xdotool key F10 Right Right Right Right Right Down Return
"$CURSOR_IMAGE" "$work/still.pam" >/dev/null && ! cmp -s "$work/idle.pam" "$work/still.pam" ||
    fail "the connect was given up before the keys went in: nothing shown about keys pressed while connecting"
idleCursor() { "$CURSOR_IMAGE" "$work/after.pam" >/dev/null && cmp -s "$work/idle.pam" "$work/after.pam"; }
e2e_wait_for 150 idleCursor  # the connect given up (connectTimeout 20)
e2e_idle                     # and anything queued meanwhile handled
kill -CONT "$SERVER_PID"
e2e_shot "$out/timed-out.png"
[ -e "$work/debug.log" ] && fail "a menu choice made while connecting ran afterwards"
"$CURSOR_IMAGE" "$work/after.pam" >/dev/null || fail "no cursor image"
cmp -s "$work/idle.pam" "$work/after.pam" || fail "the busy cursor stayed"
# The failed connect's long text, read whole in the status history.
e2e_click 600 52
history=$(timeout 10 xdotool search --sync --onlyvisible --name "Status History" | head -1)
[ -n "$history" ] || fail "no status history after the failed connect"
e2e_idle
import -window root "$out/long-status.png" || fail "no screenshot"
eval "$(xdotool getwindowgeometry --shell "$history")"
xdotool mousemove --window "$history" $((WIDTH / 2)) $((HEIGHT - 20)) click 1
e2e_wait_for 25 e2e_window_gone "Status History" || fail "the status history stayed open"

# A dialog's title, drawn by a window manager.
cat >"$work/twmrc" <<'TWM'
RandomPlacement
UsePPosition "on"
NoGrabServer
DecorateTransients
TWM
twm -f "$work/twmrc" >/dev/null 2>&1 &
TWM_PID=$!
# The window manager has framed the main window: its parent is no longer the root.
root=$(xwininfo -root | sed -n 's/^xwininfo: Window id: \(0x[0-9a-f]*\).*/\1/p')
framed() { ! xwininfo -tree -id "$KESTRIX_WINDOW" | grep -q "Parent window id: $root "; }
e2e_wait_for 50 framed || fail "twm did not frame the window"
e2e_idle "$TWM_PID"
e2e_menu 2 1      # Control > Remote Server
prompt=$(timeout 10 xdotool search --sync --onlyvisible --name "Remote Server" | head -1)
[ -n "$prompt" ] || fail "no dialog titled Remote Server"
e2e_idle
e2e_idle "$TWM_PID"
import -window root "$out/title.png" || fail "no screenshot"
xdotool mousemove --window "$prompt" 20 10 click 1   # the title bar: the prompt takes the keys
e2e_idle
xdotool key Escape
e2e_wait_for 25 e2e_window_gone "Remote Server" || fail "Escape left the Remote Server prompt open"
e2e_idle
# The Column Choice dialog, frame and all.
e2e_click 200 134 # the price column's label
e2e_menu 3 7      # Matrix > Set Column Width
choice=$(timeout 10 xdotool search --sync --onlyvisible --name "Column Choice" | head -1)
[ -n "$choice" ] || fail "no dialog titled Column Choice"
e2e_idle
e2e_idle "$TWM_PID"
import -window root "$out/column-choice.png" || fail "no screenshot"
grep -q "Warning" "$out/kestrix.err" && fail "the program warned: $(cat "$out/kestrix.err")"
echo "told test passed (screenshots in $out)"
