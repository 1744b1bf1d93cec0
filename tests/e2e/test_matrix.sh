#!/bin/bash
# Matrix > "Delete a Column" with real input events: a click on a column
# label selects it, the menu entry removes it from the window and from the
# field list. Runs on an X server of its own so that no other test's
# window can take the clicks.
set -u

: "${KESTRIX_BIN:?}" "${KESTRIX_SERVER:?}"
KESTRIX_BIN=$(realpath "$KESTRIX_BIN")
KESTRIX_SERVER=$(realpath "$KESTRIX_SERVER")
out="${E2E_OUT:-/tmp/kestrix-e2e}/matrix"
mkdir -p "$out"
work=$(mktemp -d /tmp/kestrix-e2e-matrix-XXXXXX)
pids=()

cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null
        wait "${pids[i]}" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    [ -f "$work/kestrix.out" ] && sed 's/^/kestrix: /' "$work/kestrix.out"
    echo "0 passed, 1 failed"
    exit 1
}

# Waits up to about 10 s for a command to succeed.
waitFor() {
    for _ in $(seq 100); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# An X server of its own on a free display.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
waitFor test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"

"$KESTRIX_SERVER" --data "$work/data" --port 0 --demo 2>"$work/server.log" &
pids+=($!)
waitFor grep -q "listening on" "$work/server.log" || fail "kestrix-server did not start"
MSQL_TCP_PORT=$(sed -n 's/.*listening on [0-9.]*:\([0-9]*\).*/\1/p' "$work/server.log" | head -n1)
export MSQL_TCP_PORT

(cd "$work" && exec "$KESTRIX_BIN" -xrm "*logFile: $work/kestrix.log") >"$work/kestrix.out" 2>&1 &
pids+=($!)

mainWindow() { xdotool search --onlyvisible --class mainW 2>/dev/null | while read -r id; do
    xdotool getwindowgeometry "$id" | grep -q "Geometry: 750x550" && echo "$id"; done | head -n1; }
hasMainWindow() { [ -n "$(mainWindow)" ]; }
waitFor hasMainWindow || fail "the main window did not appear"
win=$(mainWindow)
eval "$(xdotool getwindowgeometry --shell "$win")"
ox=$X
oy=$Y

# Coordinates inside the 750x550 main window with the fallback fonts.
click() {
    xdotool mousemove $((ox + $1)) $((oy + $2)) click 1
    sleep 0.4
}
shot() { import -window root -crop 750x550+"$ox"+"$oy" +repage "$1"; }
# Pixels of one exact colour inside the grid's cells (below the labels).
countColour() {
    convert "$1" -crop 400x390+0+145 +repage -fill black +opaque "$2" -fill white -opaque "$2" \
        -format "%[fx:round(mean*w*h)]" info:
}
gridShown() { shot "$work/probe.png" && [ "$(countColour "$work/probe.png" "#ff0000")" -gt 0 ]; }

click 113 16      # Control
click 125 38      # Local Server
click 206 56      # the Dbase chooser's arrow
click 100 85      # demo
click 420 56      # the Table chooser's arrow
click 310 133     # parts (contacts, cust, notes, parts, staff)
waitFor gridShown || { shot "$out/matrix-failed.png"; fail "the parts table did not show"; }

click 207 134     # the "price" column label
shot "$out/matrix-selected.png"
green=$(countColour "$out/matrix-selected.png" "#00ff00")
[ "$green" -gt 100 ] || fail "the clicked column is not drawn green (green pixels: $green)"

click 168 16      # Matrix
click 190 273     # Delete a Column
sleep 0.3
shot "$out/matrix-deleted.png"
green=$(countColour "$out/matrix-deleted.png" "#00ff00")
[ "$green" -eq 0 ] || fail "a green column is still shown (green pixels: $green)"

click 299 16      # Debug
click 330 80      # Debug Field Data: the field list into the log file
waitFor grep -q "Field:" "$work/kestrix.log" || fail "no field dump in the log"
fields=$(sed -n 's/^\([0-9]*\) Field: type \(.\)\tname \([^ ]*\) .*/\1 \3/p' "$work/kestrix.log" | tr '\n' ',')
[ "$fields" = "0 id,1 name,2 qty,3 supplier," ] || fail "field list after the delete: $fields"

if grep -q "XbaeMatrix" "$work/kestrix.out"; then
    fail "the grid warned"
fi
echo "matrix: price column removed; screenshots in $out"
echo "1 passed, 0 failed"
