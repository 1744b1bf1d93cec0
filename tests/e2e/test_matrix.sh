# Matrix > "Delete a Column" with real input events: a click on a column
# label selects it (drawn green on black), the menu entry removes it from
# the window and from the field list.
set -u
. "$(dirname "$0")/lib.sh"
out="$E2E_OUT/matrix"
mkdir -p "$out"
work=$(mktemp -d /tmp/kestrix-e2e-matrix-XXXXXX)
trap 'e2e_cleanup; rm -rf "$work"' EXIT

e2e_own_display
e2e_start_server "$work/data" --demo
e2e_start_kestrix "$out/kestrix" -xrm "*logFile: $work/kestrix.log"

# A click at window coordinates (the fallback fonts fix the layout).
click() {
    xdotool mousemove --window "$KESTRIX_WINDOW" "$1" "$2" click 1
    sleep 0.4
}
# Pixels of one exact colour among the grid's cells, below the labels.
countColour() {
    convert "$1" -crop 400x390+0+145 +repage -fill black +opaque "$2" -fill white -opaque "$2" \
        -format "%[fx:round(mean*w*h)]" info:
}
greenPixels() { e2e_shot "$work/probe.png" && countColour "$work/probe.png" "#00ff00"; }
# The grid shows a table once its red row and column labels are drawn.
gridShown() { e2e_shot "$work/probe.png" && [ "$(countColour "$work/probe.png" "#ff0000")" -gt 0 ]; }
columnGreen() { [ "$(greenPixels)" -gt 100 ]; }
noneGreen() { [ "$(greenPixels)" -eq 0 ]; }
waitFor() {
    local tries=$1; shift
    for _ in $(seq 1 "$tries"); do "$@" && return 0; sleep 0.2; done
    return 1
}

e2e_menu 2 0      # Control > Local Server
# A busy machine may draw a chooser's list late: pick again if need be.
for attempt in 1 2 3; do
    click 206 56      # the Dbase chooser's arrow
    click 100 85      # demo, its one item
    click 420 56      # the Table chooser's arrow
    click 310 133     # parts (contacts, cust, notes, parts, staff)
    waitFor 25 gridShown && break
done
gridShown || { e2e_shot "$out/failed.png"; fail "the parts table did not show"; }

click 207 134     # the "price" column label
waitFor 25 columnGreen || fail "the clicked column is not drawn green"
e2e_shot "$out/selected.png"

e2e_menu 3 11     # Matrix > Delete a Column (the twelfth entry)
waitFor 25 noneGreen || fail "a green column is still shown"
e2e_shot "$out/deleted.png"

e2e_menu 5 2      # Debug > Debug Field Data: the field list into the log file
waitFor 50 grep -q "Field:" "$work/kestrix.log" || fail "no field dump in the log"
fields=$(sed -n 's/^\([0-9]*\) Field: type .\tname \([^ ]*\) .*/\1 \2/p' "$work/kestrix.log" | tr '\n' ',')
[ "$fields" = "0 id,1 name,2 qty,3 supplier," ] || fail "field list after the delete: $fields"
grep -q "XbaeMatrix" "$out/kestrix.err" && fail "the grid warned: $(cat "$out/kestrix.err")"
echo "matrix test passed: price removed (screenshots in $out)"
