# The real program maps its 750x550 window quietly, and File > Quit,
# chosen with real key presses, ends it with status 0.
set -u
. "$(dirname "$0")/lib.sh"
trap e2e_cleanup EXIT
e2e_own_display

e2e_start_kestrix "$E2E_OUT/window"
geometry=$(xwininfo -id "$KESTRIX_WINDOW" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
[ "$geometry" = "750x550" ] || fail "window is $geometry, not 750x550"
e2e_shot "$E2E_OUT/window.png"

e2e_menu 0 5    # File > Quit (OpenDBF, AppendSql, Save, Save_to_Bkp, Save As, Quit)
e2e_wait_exit
status=$E2E_EXIT
KESTRIX_PID=
[ "$status" = 0 ] || fail "Quit ended the program with status $status"
[ -s "$E2E_OUT/window.err" ] && fail "the program wrote on standard error: $(cat "$E2E_OUT/window.err")"
echo "window test passed"
