# The main job with real input events: Control > "Local Server", the demo
# database and its parts table picked from the choosers with the mouse;
# the grid then shows the table's rows.
set -u
. "$(dirname "$0")/lib.sh"
out="$E2E_OUT/browse"
mkdir -p "$out"
work=$(mktemp -d /tmp/kestrix-e2e-browse-XXXXXX)
trap 'e2e_cleanup; rm -rf "$work"' EXIT

e2e_own_display
e2e_start_server "$work/data" --demo
e2e_start_kestrix "$out/kestrix" -xrm "*logFile: $work/kestrix.log"

click() {
    xdotool mousemove --window "$KESTRIX_WINDOW" "$1" "$2" click 1
    sleep 0.4
}
# Pixels of one exact colour in the grid's area of a screenshot.
countColour() {
    convert "$1" -crop 740x390+0+145 +repage -fill black +opaque "$2" -fill white -opaque "$2" \
        -format "%[fx:round(mean*w*h)]" info:
}
# Row and column labels are drawn red once the grid shows a table.
gridShown() { e2e_shot "$work/probe.png" && [ "$(countColour "$work/probe.png" "#ff0000")" -gt 0 ]; }
waitFor() {
    local tries=$1; shift
    for _ in $(seq 1 "$tries"); do "$@" && return 0; sleep 0.2; done
    return 1
}

gridShown && fail "the grid shows a table before any was chosen"
e2e_menu 5 0      # Debug > Debug Kestrix ON: the pick's lines go to the log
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
e2e_shot "$out/parts.png"
e2e_menu 5 1      # Debug > Debug Kestrix OFF: the log reaches the file

log="$work/kestrix.log"
waitFor 25 grep -q "After loadMatrix" "$log" || fail "no table pick in the log: $(cat "$log")"
grep -q "^Fields Connect for Table: parts !$" "$log" || fail "not the parts table: $(cat "$log")"
grep -q "^rowsCount : 300$" "$log" || fail "not all 300 rows: $(grep rowsCount "$log")"
labels=$(sed -n '/^Enter LoadMatrix$/,/^After loadMatrix$/p' "$log" | grep -E '^[a-z]+ [0-9]+$' | tr '\n' ',')
[ "$labels" = "id 2,name 20,price 5,qty 3,supplier 20," ] || fail "columns: $labels"
grep -q "XbaeMatrix" "$out/kestrix.err" && fail "the grid warned: $(cat "$out/kestrix.err")"
# Cell text is drawn black on the grey cells: plenty of it for 300 rows.
text=$(countColour "$out/parts.png" "#000000")
[ "$text" -gt 2000 ] || fail "hardly any cell text drawn ($text black pixels)"
echo "browse test passed: parts shown (screenshot $out/parts.png)"
