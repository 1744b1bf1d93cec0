# What is typed reaches the server whole, with real input events: parts
# of the demo database is picked (a screenshot shows every value whole),
# 111.11 is typed into a price cell and 12345 into a qty cell of one row,
# File > Save is chosen by keys, and the row is read back from the
# server's data file, the table's key kept. Quit then asks about an edit
# not saved (Return keeps the default, Cancel) and quits without a
# question once it is saved.
set -u
. "$(dirname "$0")/lib.sh"
command -v sqlite3 >/dev/null || fail "no sqlite3 tool"
e2e_demo_parts whole
e2e_shot "$out/picked.png"

# Row 2: price at x 215, qty at x 253 (ids, names and prices drawn whole).
type_into() {
    e2e_click "$1" "$2"
    xdotool key End
    for _ in $(seq 1 12); do xdotool key BackSpace; done
    xdotool type --delay 40 "$3"
    e2e_idle
}
type_into 215 190 111.11
type_into 253 190 12345
e2e_menu 0 2      # File > Save, the qty edit still open
db="$work/data/demo.db"
e2e_wait_for 50 e2e_sql_is "$db" "select price || '|' || qty from parts where id = 2" "111.11|12345"
e2e_idle
e2e_shot "$out/saved.png"

row=$(sqlite3 "$db" "select price || '|' || qty from parts where id = 2")
[ "$row" = "111.11|12345" ] || fail "row 2 of parts reads back as '$row'"
count=$(sqlite3 "$db" "select count(*) from parts")
[ "$count" = 300 ] || fail "parts holds $count rows"
sqlite3 "$db" "select sql from sqlite_schema where name = 'parts'" | grep -q "\"id\" int NOT NULL PRIMARY KEY" ||
    fail "parts lost its key: $(sqlite3 "$db" "select sql from sqlite_schema where name = 'parts'")"

# An edit not saved: Quit asks, and Return (Cancel, the default) keeps it.
type_into 120 217 "not saved"
e2e_menu 0 5      # File > Quit
question=$(timeout 10 xdotool search --sync --onlyvisible --name "Discard Changes" | head -1)
[ -n "$question" ] || { e2e_shot "$out/noquestion.png"; fail "Quit asked nothing"; }
e2e_idle
import -window root "$out/question.png" || fail "no screenshot of the question"
xdotool mousemove --window "$question" 20 20
xdotool key Return
e2e_wait_for 50 e2e_window_gone "Discard Changes" || fail "the question stayed open"
e2e_idle
kill -0 "$KESTRIX_PID" 2>/dev/null || fail "Cancel quit the program"

# Saved, nothing is left to lose: Quit quits.
e2e_menu 0 2
e2e_wait_for 50 e2e_sql_is "$db" "select name from parts where id = 3" "not saved"
name=$(sqlite3 "$db" "select name from parts where id = 3")
[ "$name" = "not saved" ] || fail "row 3 reads back as '$name'"
e2e_menu 0 5
e2e_wait_exit
status=$E2E_EXIT
[ "$status" = 0 ] || fail "Quit after a save: $status"
KESTRIX_PID=
grep -q "XbaeMatrix\|Warning" "$out/kestrix.err" && fail "the program warned: $(cat "$out/kestrix.err")"
echo "whole values test passed (screenshots in $out)"
