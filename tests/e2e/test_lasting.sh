# What lasts across a restart, with real input events: a statement typed
# into the command line of one run is in the history dialog of the next
# (a screenshot shows it), in a file of mode 0600 in the state folder;
# Ctrl+Q quits a window with nothing unsaved.
set -u
. "$(dirname "$0")/lib.sh"
e2e_start_demo lasting
statement="select name from parts where id = 7"

e2e_menu 2 0      # Control > Local Server
e2e_pick_until_shown 1 4 || { e2e_shot "$out/failed.png"; fail "the parts table did not show"; }
e2e_click 300 95  # the command line
xdotool type --delay 20 "$statement"
xdotool key Return
file="$XDG_STATE_HOME/kestrix/history-localhost%3A$SERVER_PORT-demo"
e2e_wait_for 50 grep -qxF "$statement" "$file" 2>/dev/null
e2e_idle
xdotool mousemove --window "$KESTRIX_WINDOW" 300 300
xdotool key ctrl+q
e2e_wait_exit
status=$E2E_EXIT
[ "$status" = 0 ] || fail "Ctrl+Q: $status"
KESTRIX_PID=

[ -f "$file" ] || fail "no history file: $(ls -R "$XDG_STATE_HOME")"
grep -qxF "$statement" "$file" || fail "the history file holds: $(cat "$file")"
[ "$(stat -c %a "$file")" = 600 ] || fail "the history file's mode is $(stat -c %a "$file")"

e2e_start_kestrix "$out/kestrix2" -xrm "*logFile: $work/kestrix.log"
e2e_menu 2 0
e2e_pick_until_shown 1 4 || { e2e_shot "$out/failed2.png"; fail "the parts table did not show again"; }
e2e_click 590 95  # the history arrow
dialog=$(timeout 10 xdotool search --sync --onlyvisible --name "Statement History" | head -1)
[ -n "$dialog" ] || { e2e_shot "$out/nohistory.png"; fail "the history did not open"; }
e2e_idle
import -window root "$out/history.png" || fail "no screenshot of the history"
echo "lasting test passed (screenshots in $out)"
