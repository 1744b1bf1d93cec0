# Undo, Redo, the clipboard and Save by their keys, with real input
# events: a price of parts is typed, Ctrl+Z brings the old one back,
# Ctrl+Y the typed one again, Ctrl+C on the selected row puts its cells on
# the CLIPBOARD (read by xclip), Ctrl+S saves and the row is read back
# from the server's data file. The title names the table, marked while
# the edit is not saved.
set -u
. "$(dirname "$0")/lib.sh"
command -v sqlite3 >/dev/null || fail "no sqlite3 tool"
command -v xclip >/dev/null || fail "no xclip"
here=$(mktemp -d "/tmp/kestrix-e2e-undo-cwd-XXXXXX")
cd "$here" || fail "no working folder"
e2e_start_demo undo
trap 'e2e_cleanup; rm -rf "$work" "$here"' EXIT
db="$work/data/demo.db"

e2e_menu 2 0      # Control > Local Server
e2e_pick_until_shown 1 4 || { e2e_shot "$out/failed.png"; fail "the parts table did not show"; }
title=$(xdotool getwindowname "$KESTRIX_WINDOW")
case "$title" in
    "Kestrix - parts in demo on "*) ;;
    *) fail "the title reads '$title'" ;;
esac
before=$(sqlite3 "$db" "select id || char(9) || name || char(9) || price || char(9) || qty || char(9) || supplier from parts where id = 2")

clipboard() { xclip -selection clipboard -o 2>/dev/null; }
clipboard_is() { [ "$(clipboard)" = "$1" ]; }
copy_row() {   # the row label of row 2, then Ctrl+C; waits for TEXT on the clipboard: copy_row TEXT
    e2e_click 12 190
    xdotool key ctrl+c
    e2e_wait_for 25 clipboard_is "$1"
}
# The title with or without the mark of unsaved changes.
marked() { title=$(xdotool getwindowname "$KESTRIX_WINDOW"); [ "${title#\*Kestrix - parts}" != "$title" ]; }
unmarked() { title=$(xdotool getwindowname "$KESTRIX_WINDOW"); [ "${title#\*}" = "$title" ]; }

# Row 2's price at x 215 (as the picture of parts shows it).
e2e_click 215 190
xdotool key End
for _ in $(seq 1 12); do xdotool key BackSpace; done
xdotool type --delay 40 "111.11"
xdotool key Return
e2e_wait_for 25 marked || fail "no unsaved mark in the title: '$title'"
e2e_idle
e2e_shot "$out/typed.png"

xdotool key ctrl+z
e2e_wait_for 25 unmarked || fail "the title keeps its mark after the undo: '$title'"
e2e_idle
e2e_shot "$out/undone.png"
copy_row "$before"
got=$(clipboard)
[ "$got" = "$before" ] || fail "after Ctrl+Z the row reads '$got', not '$before'"

xdotool key ctrl+y
e2e_wait_for 25 marked || fail "no unsaved mark in the title after Ctrl+Y: '$title'"
expected=$(printf '%s' "$before" | awk -F '\t' 'BEGIN { OFS = "\t" } { $3 = "111.11"; print }')
copy_row "$expected"
got=$(clipboard)
[ "$got" = "$expected" ] || fail "after Ctrl+Y the row reads '$got', not '$expected'"
e2e_shot "$out/redone.png"
# Shift+Ctrl+Z redoes too.
xdotool key ctrl+z
e2e_wait_for 25 unmarked || fail "the title keeps its mark after the second undo: '$title'"
xdotool key ctrl+shift+z
e2e_wait_for 25 marked || fail "no unsaved mark in the title after Shift+Ctrl+Z: '$title'"
copy_row "$expected"
got=$(clipboard)
[ "$got" = "$expected" ] || fail "after Shift+Ctrl+Z the row reads '$got', not '$expected'"

xdotool key ctrl+s
e2e_wait_for 50 e2e_sql_is "$db" "select price from parts where id = 2" "111.11"
e2e_wait_for 25 unmarked
e2e_idle
e2e_shot "$out/saved.png"
row=$(sqlite3 "$db" "select price from parts where id = 2")
[ "$row" = "111.11" ] || fail "row 2's price reads back as '$row'"
unmarked || fail "the title keeps its mark after the save: '$title'"
# A block marked with Shift+click: rows 1 to 3, id and name.
e2e_click 48 163
xdotool keydown shift
e2e_click 120 217
xdotool keyup shift
e2e_shot "$out/block.png"
xdotool key ctrl+c
expected=$(sqlite3 "$db" "select id || char(9) || name from parts where id <= 3 order by id")
e2e_wait_for 25 clipboard_is "$expected"
got=$(clipboard)
[ "$got" = "$expected" ] || fail "the block reads '$got', not '$expected'"

grep -q "XbaeMatrix\|Warning" "$out/kestrix.err" && fail "the program warned: $(cat "$out/kestrix.err")"
echo "undo and keys test passed (screenshots in $out)"
