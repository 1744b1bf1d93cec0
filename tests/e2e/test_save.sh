# File > Save with real input events: a cell of the demo parts table is
# edited by typing into it, File > Save is chosen by keys while the edit is
# still open, and the row is read back from the server's data file. Then
# Save As > SQL Table by keys, with the name typed into its prompt.
set -u
. "$(dirname "$0")/lib.sh"
[ "$E2E_STORE" = postgresql ] || command -v sqlite3 >/dev/null || fail "no sqlite3 tool"
e2e_demo_parts save

e2e_click 120 160 # the name cell of the first row: its edit opens
xdotool key End
for _ in $(seq 1 24); do xdotool key BackSpace; done
xdotool type --delay 30 "typed by e2e"
e2e_idle
e2e_shot "$out/typed.png"

e2e_menu 0 2      # File > Save (OpenDBF, AppendSql, Save, ...)
e2e_wait_for 50 e2e_rows_are demo "select name from parts where id = 1" "typed by e2e"
e2e_idle
e2e_shot "$out/saved.png"

# Save As > SQL Table: the cascade is the fifth entry, SQL Table its first.
xdotool mousemove --window "$KESTRIX_WINDOW" 300 300
xdotool key F10
e2e_idle
xdotool key Down
e2e_wait_for 50 e2e_popup >/dev/null || fail "the File menu did not open"
for _ in 1 2 3 4; do xdotool key Down; e2e_idle; done
xdotool key Right
e2e_idle
xdotool key Return
prompt=$(timeout 10 xdotool search --sync --onlyvisible --name "Save As SQL Table" | head -1)
[ -n "$prompt" ] || fail "no prompt appeared"
e2e_idle
e2e_shot "$out/prompt.png"
xdotool mousemove --window "$prompt" 100 40
xdotool type --delay 30 " partscopy "
xdotool key Return
e2e_wait_for 50 e2e_rows_are demo "select count(*) from partscopy" 300
e2e_wait_for 50 e2e_window_gone "Save As SQL Table"
e2e_idle
e2e_shot "$out/saved_as.png"

grep -q "XbaeMatrix\|Warning" "$out/kestrix.err" && fail "the program warned: $(cat "$out/kestrix.err")"
kill "$KESTRIX_PID"; wait "$KESTRIX_PID" 2>/dev/null; KESTRIX_PID=
e2e_server_done

name=$(e2e_rows demo "select name from parts where id = 1")
[ "$name" = "typed by e2e" ] || fail "row 1 of parts reads back as '$name'"
count=$(e2e_rows demo "select count(*) from parts")
[ "$count" = 300 ] || fail "parts holds $count rows"
# The second row in the order of insertion.
second=$(e2e_rows demo "select id, name, qty from parts" | sed -n 2p)
[ -n "$second" ] && [ "${second%%|*}" = 2 ] || fail "row 2 of parts reads back as '$second'"
copy=$(e2e_rows demo "select count(*) from partscopy where name = 'typed by e2e'")
[ "$copy" = 1 ] || fail "partscopy does not hold the typed row ($copy)"
copied=$(e2e_rows demo "select count(*) from partscopy")
[ "$copied" = 300 ] || fail "partscopy holds $copied rows"
[ -f "$here/kestrix.log" ] && [ ! -s "$here/kestrix.log" ] || fail "the failure log is missing or not empty"
echo "save test passed ($E2E_STORE store): the typed cell is on the server (screenshots in $out)"
