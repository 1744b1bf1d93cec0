# The main job with real input events: Control > "Local Server", the demo
# database and its parts table picked from the choosers with the mouse;
# the grid then shows the table's rows.
set -u
. "$(dirname "$0")/lib.sh"
e2e_start_demo browse

e2e_grid_shown && fail "the grid shows a table before any was chosen"
e2e_menu 5 0      # Debug > Debug Kestrix ON: the pick's lines go to the log
e2e_menu 2 0      # Control > Local Server
# demo, its one database; parts (contacts, cust, notes, parts, staff)
e2e_pick_until_shown 1 4 || { e2e_shot "$out/failed.png"; fail "the parts table did not show"; }
e2e_shot "$out/parts.png"
e2e_menu 5 1      # Debug > Debug Kestrix OFF: the log reaches the file

log="$work/kestrix.log"
e2e_wait_for 25 grep -q "After loadMatrix" "$log" || fail "no table pick in the log: $(cat "$log")"
grep -q "^Fields Connect for Table: parts !$" "$log" || fail "not the parts table: $(cat "$log")"
grep -q "^rowsCount : 300$" "$log" || fail "not all 300 rows: $(grep rowsCount "$log")"
labels=$(sed -n '/^Enter LoadMatrix$/,/^After loadMatrix$/p' "$log" | grep -E '^[a-z]+ [0-9]+$' | tr '\n' ',')
[ "$labels" = "id 2,name 20,price 5,qty 3,supplier 20," ] || fail "columns: $labels"
grep -q "XbaeMatrix" "$out/kestrix.err" && fail "the grid warned: $(cat "$out/kestrix.err")"
# Cell text is drawn black on the grey cells: plenty of it for 300 rows.
text=$(e2e_count_colour "$out/parts.png" "#000000")
[ "$text" -gt 2000 ] || fail "hardly any cell text drawn ($text black pixels)"
echo "browse test passed: parts shown (screenshot $out/parts.png)"
