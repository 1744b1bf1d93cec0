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
command -v sqlite3 >/dev/null || fail "no sqlite3 tool"

steps=(debug_on connect pick edit save import debug_off quit)

out="$E2E_OUT/memcheck"
mkdir -p "$out"
work=$(mktemp -d /tmp/kestrix-e2e-memcheck-XXXXXX)
trap 'e2e_cleanup; rm -rf "$work"' EXIT
log=$work/kestrix.log
report=$out/memcheck.log
rm -f "$report"
db=$work/data/demo.db
# The program's working folder: the insert failure log and tmp.dbf go there.
cwd=$work/cwd
mkdir -p "$cwd" || fail "no working folder"
dbf=$work/imported.dbf
/usr/bin/python3 "$KESTRIX_SOURCE_DIR/tests/transfer/make_dbf.py" mixed "$dbf" || fail "python3-dbf wrote no file"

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

# Under valgrind a short quiet spell is not enough: every wait for the
# program to be idle (after a click, a key, a pick) is a settle.
e2e_idle() { e2e_settle; }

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

# The server's data file read while the server runs (its log lets readers in).
server_value() {
    sqlite3 "$db" "$1" || fail "cannot read $db: $1"
}

step_edit() {
    before=$(server_value "select name from parts where id = 1")
    e2e_click 100 160       # the name cell of the first row
    xdotool type "Hello"
    e2e_settle
    xdotool key Tab         # leaves the cell: the grid keeps the new text
    e2e_settle
    e2e_shot "$out/edited.png"
}

step_save() {
    e2e_menu_settled 0 2    # File > Save (OpenDBF, AppendSql, Save, ...)
    local name count
    name=$(server_value "select name from parts where id = 1")
    [ "${name/Hello/}" = "$before" ] && [ "$name" != "$before" ] \
        || fail "row 1 of parts reads back as '$name', typed into '$before'"
    count=$(server_value "select count(*) from parts")
    [ "$count" = 300 ] || fail "parts holds $count rows after the save"
    [ -f "$cwd/kestrix.log" ] && [ ! -s "$cwd/kestrix.log" ] || fail "the insert failure log is missing or not empty"
}

step_import() {
    e2e_menu_settled 0 0    # File > OpenDBF
    local dialog count
    dialog=$(timeout 120 xdotool search --sync --onlyvisible --name "Open dBASE File" | head -1)
    [ -n "$dialog" ] || fail "no file selection dialog"
    e2e_settle
    # Three clicks select the whole selection text; typing replaces it;
    # Return is the dialog's OK.
    xdotool mousemove --window "$dialog" 130 282 click --repeat 3 --delay 80 1
    e2e_settle
    xdotool type --delay 10 "$dbf"
    e2e_settle
    xdotool key Return
    e2e_settle
    e2e_shot "$out/imported.png"
    count=$(server_value "select count(*) from imported")
    # Four records, one of them marked deleted.
    [ "$count" = 3 ] || fail "the imported table holds $count rows"
    cmp -s "$dbf" "$cwd/tmp.dbf" || fail "tmp.dbf is not a copy of the file"
}

step_debug_off() {
    e2e_menu_settled 5 1    # Debug > Debug Kestrix OFF: the log reaches the file
    grep -q "^Fields Connect for Table: parts !$" "$log" || fail "no pick of parts in the log: $(cat "$log")"
    grep -q "^rowsCount : 300$" "$log" || fail "not all 300 rows shown: $(grep rowsCount "$log")"
    grep -q "^Leave row: 0	col: 1$" "$log" || fail "the edited cell was never left: $(grep Leave "$log")"
    grep -q "^saveCB: parts " "$log" || fail "no save in the log: $(grep -i save "$log")"
    grep -qF "Opened table: imported	File : $dbf" "$log" || fail "no import in the log: $(grep Opened "$log")"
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

(cd "$cwd" && exec "$work/kestrix" -xrm "*logFile: $log") >"$out/kestrix.out" 2>"$out/kestrix.err" &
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
