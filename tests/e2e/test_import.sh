# A dBASE file imported with real input events: File > OpenDBF by keys,
# the path typed into the dialog's selection field, OK clicked; then the
# new table picked in the chooser shows the file's records.
set -u
. "$(dirname "$0")/lib.sh"
# The program's working directory gets tmp.dbf and kestrix.log.
cwd="${E2E_OUT:-/tmp/kestrix-e2e}/import/cwd"
mkdir -p "$cwd" && cd "$cwd" && rm -f tmp.dbf kestrix.log || fail "no working directory $cwd"
e2e_start_demo import

file="$work/imported.dbf"
/usr/bin/python3 "$KESTRIX_SOURCE_DIR/tests/transfer/make_dbf.py" mixed "$file" || fail "python3-dbf wrote no file"

e2e_menu 5 0                  # Debug > Debug Kestrix ON
e2e_menu 2 0                  # Control > Local Server
e2e_pick 206 56 1             # demo, its one database, from the Dbase chooser

# File > OpenDBF, $file typed into the dialog, a screenshot, OK.
choose_file() {
    e2e_menu 0 0
    dialog=$(timeout 10 xdotool search --sync --onlyvisible --name "Open dBASE File" | head -1)
    [ -n "$dialog" ] || fail "no file selection dialog"
    # Three clicks select the whole selection text; typing replaces it.
    xdotool mousemove --window "$dialog" 130 282 click --repeat 3 --delay 80 1
    e2e_idle
    xdotool type --delay 10 "$file"
    e2e_idle
    import -window "$dialog" "$1" || fail "no screenshot of the dialog"
    xdotool mousemove --window "$dialog" 42 340 click 1   # OK
    e2e_idle
}
choose_file "$out/dialog.png"

e2e_wait_for 50 grep -q "^HSZ: " "$out/kestrix.out" || fail "no header lines: $(cat "$out/kestrix.out")"
header=$(grep -E "^(VER|NDR|HSZ): " "$out/kestrix.out")
expected=$(printf 'VER: 3\tmm/dd/yy: %s\nNDR: 4/0/0/0\nHSZ: 21/1\tDRS: 44/0' \
    "$(od -An -tu1 -j1 -N3 "$file" | awk '{print $1 "/" $2 "/" $3}')")
[ "$header" = "$expected" ] || fail "header lines: $header"
xdotool search --onlyvisible --name "Open dBASE File" >/dev/null && fail "the dialog stayed open"
cmp -s "$file" "$cwd/tmp.dbf" || fail "tmp.dbf is not a copy of the file"
[ -f "$cwd/kestrix.log" ] || fail "no insert failure log"

# contacts, cust, imported, notes, parts, staff: the new table third.
e2e_grid_shown && fail "the import put a table into the grid"
for _ in 1 2 3; do
    e2e_pick 420 56 3
    e2e_wait_for 25 e2e_grid_shown && break
done
e2e_grid_shown || { e2e_shot "$out/failed.png"; fail "the imported table did not show"; }
e2e_shot "$out/imported.png"

# The same file again: the table exists now, so a question comes first
# (Cancel is its default button); Replace clicked.
choose_file "$out/dialog-again.png"
question=$(timeout 10 xdotool search --sync --onlyvisible --name "Replace Table" | head -1)
[ -n "$question" ] || { e2e_shot "$out/failed.png"; fail "no question before replacing imported"; }
e2e_idle
import -window "$question" "$out/question.png" || fail "no screenshot of the question"
xdotool mousemove --window "$question" 45 79 click 1   # Replace
e2e_wait_for 50 [ "$(grep -c '^HSZ: ' "$out/kestrix.out")" -ge 2 ] || fail "the second import did not run"
e2e_menu 5 1                  # Debug > Debug Kestrix OFF: the log reaches the file

log="$work/kestrix.log"
e2e_wait_for 25 grep -q "After loadMatrix" "$log" || fail "no table pick in the log"
grep -q "^Opened table: imported	File : $file$" "$log" || fail "no import in the log: $(cat "$log")"
[ "$(grep -c "^After create table imported( NAME char(20), AGE int, PRICE real, BIG real, RATE real, BORN char(8), MEMBER char(1), LONGNAME_1 char(5))" "$log")" = 2 ] \
    || fail "not the two create statements: $(grep 'create table' "$log")"
grep -q "Insert Failed" "$log" && fail "a record failed: $(cat "$log")"
grep -q "^Fields Connect for Table: imported !$" "$log" || fail "not the imported table: $(grep Fields "$log")"
# make_dbf.py deletes its last record, which the import leaves out.
grep -q "^rowsCount : 3$" "$log" || fail "not the 3 live records: $(grep rowsCount "$log")"
labels=$(sed -n '/^Enter LoadMatrix$/,/^After loadMatrix$/p' "$log" | grep -E '^[A-Z_0-9]+ [0-9]+$' | tr '\n' ',')
[ "$labels" = "NAME 20,AGE 3,PRICE 5,BIG 3,RATE 4,BORN 8,MEMBER 6,LONGNAME_1 10," ] || fail "columns: $labels"
text=$(e2e_count_colour "$out/imported.png" "#000000")
[ "$text" -gt 800 ] || fail "hardly any cell text drawn ($text black pixels)"
echo "import test passed: imported.dbf shown (screenshots $out/dialog.png, $out/imported.png, $out/question.png)"
