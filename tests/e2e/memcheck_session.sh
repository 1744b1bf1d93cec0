# The real program under valgrind's memcheck through one whole session
# driven with real input events. Memcheck must find no invalid read or
# write and no block definitely lost, but for the toolkit's own findings
# named in tests/sanitizers/valgrind.supp. Runs under scripts/test
# --sanitize, with KESTRIX_BIN naming a program built without sanitizers.
#
# The session is the list of steps below, run in order; each is a function
# step_NAME that acts and then checks that its action happened. A new step
# is one more function and its name in the list.
set -u
. "$(dirname "$0")/lib.sh"
[ -x "${KESTRIX_BIN:-}" ] || fail "KESTRIX_BIN names no program: ${KESTRIX_BIN:-}"
command -v valgrind >/dev/null || fail "valgrind is not installed"

steps=(debug_on connect pick edit debug_off quit)

out="$E2E_OUT/memcheck"
mkdir -p "$out"
work=$(mktemp -d /tmp/kestrix-e2e-memcheck-XXXXXX)
trap 'e2e_cleanup; rm -rf "$work"' EXIT
log=$work/kestrix.log
report=$out/memcheck.log
rm -f "$report"

e2e_own_display
e2e_start_server "$work/data" --demo

# The program as valgrind runs it: every finding counts as an error,
# definitely lost blocks too, and any error makes the exit status 99.
cat >"$work/kestrix" <<EOF
#!/bin/sh
exec valgrind --error-exitcode=99 --leak-check=full --show-leak-kinds=definite \
    --errors-for-leak-kinds=definite --num-callers=40 \
    --suppressions="$KESTRIX_SOURCE_DIR/tests/sanitizers/valgrind.supp" \
    --log-file="$report" "$KESTRIX_BIN" "\$@"
EOF
chmod +x "$work/kestrix"

# Clicks wait for the program to settle instead of a fixed pause.
e2e_click() {
    xdotool mousemove --window "$KESTRIX_WINDOW" "$1" "$2" click 1
    e2e_settle
}

step_debug_on() {
    e2e_menu_settled 5 0    # Debug > Debug Kestrix ON: the steps' lines go to the log
}

step_connect() {
    e2e_menu_settled 2 0    # Control > Local Server
}

step_pick() {
    # demo, its one database; parts (contacts, cust, notes, parts, staff)
    e2e_pick_until_shown 1 4 || { e2e_shot "$out/failed.png"; fail "the parts table did not show"; }
}

step_edit() {
    e2e_click 100 160       # the name cell of the first row
    xdotool type "Hello"
    e2e_settle
    xdotool key Tab         # leaves the cell: the grid keeps the new text
    e2e_settle
    e2e_shot "$out/edited.png"
}

step_debug_off() {
    e2e_menu_settled 5 1    # Debug > Debug Kestrix OFF: the log reaches the file
    grep -q "^Fields Connect for Table: parts !$" "$log" || fail "no pick of parts in the log: $(cat "$log")"
    grep -q "^rowsCount : 300$" "$log" || fail "not all 300 rows shown: $(grep rowsCount "$log")"
    grep -q "^Leave row: 0	col: 1$" "$log" || fail "the edited cell was never left: $(grep Leave "$log")"
}

step_quit() {
    e2e_menu_settled 0 5    # File > Quit; memcheck then looks for leaks
    local status=
    for _ in $(seq 1 600); do
        kill -0 "$KESTRIX_PID" 2>/dev/null || break
        sleep 0.2
    done
    kill -0 "$KESTRIX_PID" 2>/dev/null && fail "the program did not end after Quit"
    wait "$KESTRIX_PID"
    status=$?
    KESTRIX_PID=
    [ "$status" = 0 ] || fail "exit status $status (99: memcheck found errors); see $report"
}

"$work/kestrix" -xrm "*logFile: $log" >"$out/kestrix.out" 2>"$out/kestrix.err" &
KESTRIX_PID=$!
KESTRIX_WINDOW=$(timeout 180 xdotool search --sync --onlyvisible --class mainW | head -1)
[ -n "$KESTRIX_WINDOW" ] || fail "the main window did not appear under valgrind"
e2e_settle

for step in "${steps[@]}"; do
    echo "step: $step"
    "step_$step"
done

grep -E "Invalid (read|write)" "$report" && fail "memcheck found invalid accesses; see $report"
grep -q "ERROR SUMMARY: 0 errors" "$report" || fail "memcheck found errors: $(grep 'ERROR SUMMARY' "$report")"
grep -E "definitely lost: [1-9]" "$report" && fail "blocks definitely lost; see $report"
echo "memcheck session passed: ${steps[*]} (report $report)"
