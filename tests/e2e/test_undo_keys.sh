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
copy_row() {   # the row label of row 2, then Ctrl+C
    e2e_click 12 190
    xdotool key ctrl+c
    sleep 0.4
}

# Row 2's price at x 215 (as the picture of parts shows it).
e2e_click 215 190
xdotool key End
for _ in $(seq 1 12); do xdotool key BackSpace; done
xdotool type --delay 40 "111.11"
xdotool key Return
sleep 0.4
e2e_shot "$out/typed.png"
title=$(xdotool getwindowname "$KESTRIX_WINDOW")
[ "${title#\*Kestrix - parts}" != "$title" ] || fail "no unsaved mark in the title: '$title'"

xdotool key ctrl+z
sleep 0.4
e2e_shot "$out/undone.png"
copy_row
got=$(clipboard)
[ "$got" = "$before" ] || fail "after Ctrl+Z the row reads '$got', not '$before'"
title=$(xdotool getwindowname "$KESTRIX_WINDOW")
[ "${title#\*}" = "$title" ] || fail "the title keeps its mark after the undo: '$title'"

xdotool key ctrl+y
sleep 0.4
copy_row
got=$(clipboard)
expected=$(printf '%s' "$before" | awk -F '\t' 'BEGIN { OFS = "\t" } { $3 = "111.11"; print }')
[ "$got" = "$expected" ] || fail "after Ctrl+Y the row reads '$got', not '$expected'"
e2e_shot "$out/redone.png"
# Shift+Ctrl+Z redoes too.
xdotool key ctrl+z
sleep 0.3
xdotool key ctrl+shift+z
sleep 0.4
copy_row
got=$(clipboard)
[ "$got" = "$expected" ] || fail "after Shift+Ctrl+Z the row reads '$got', not '$expected'"

xdotool key ctrl+s
sleep 1.5
e2e_shot "$out/saved.png"
row=$(sqlite3 "$db" "select price from parts where id = 2")
[ "$row" = "111.11" ] || fail "row 2's price reads back as '$row'"
title=$(xdotool getwindowname "$KESTRIX_WINDOW")
[ "${title#\*}" = "$title" ] || fail "the title keeps its mark after the save: '$title'"
# A block marked with Shift+click: rows 1 to 3, id and name.
e2e_click 48 163
xdotool keydown shift
e2e_click 120 217
xdotool keyup shift
e2e_shot "$out/block.png"
xdotool key ctrl+c
sleep 0.4
got=$(clipboard)
expected=$(sqlite3 "$db" "select id || char(9) || name from parts where id <= 3 order by id")
[ "$got" = "$expected" ] || fail "the block reads '$got', not '$expected'"

grep -q "XbaeMatrix\|Warning" "$out/kestrix.err" && fail "the program warned: $(cat "$out/kestrix.err")"
echo "undo and keys test passed (screenshots in $out)"
