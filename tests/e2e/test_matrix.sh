# Matrix > "Delete a Column" with real input events: a click on a column
# label selects it (drawn green on black), the menu entry removes it from
# the window and from the field list.
set -u
. "$(dirname "$0")/lib.sh"
e2e_start_demo matrix

# Colours are counted among the grid's cells, below the labels.
cells=400x390+0+145
greenPixels() { e2e_shot "$work/probe.png" && e2e_count_colour "$work/probe.png" "#00ff00" "$cells"; }
columnGreen() { [ "$(greenPixels)" -gt 100 ]; }
noneGreen() { [ "$(greenPixels)" -eq 0 ]; }

e2e_menu 2 0      # Control > Local Server
# demo, its one database; parts (contacts, cust, notes, parts, staff)
e2e_pick_until_shown 1 4 "$cells" || { e2e_shot "$out/failed.png"; fail "the parts table did not show"; }

e2e_click 207 134 # the "price" column label
e2e_wait_for 25 columnGreen || fail "the clicked column is not drawn green"
e2e_shot "$out/selected.png"

e2e_menu 3 11     # Matrix > Delete a Column (the twelfth entry)
e2e_wait_for 25 noneGreen || fail "a green column is still shown"
e2e_shot "$out/deleted.png"

e2e_menu 5 2      # Debug > Debug Field Data: the field list into the log file
e2e_wait_for 50 grep -q "Field:" "$work/kestrix.log" || fail "no field dump in the log"
fields=$(sed -n 's/^\([0-9]*\) Field: type .\tname \([^ ]*\) .*/\1 \2/p' "$work/kestrix.log" | tr '\n' ',')
[ "$fields" = "0 id,1 name,2 qty,3 supplier," ] || fail "field list after the delete: $fields"
grep -q "XbaeMatrix" "$out/kestrix.err" && fail "the grid warned: $(cat "$out/kestrix.err")"
echo "matrix test passed: price removed (screenshots in $out)"
