# Shared steps of the end-to-end tests and of scripts/demo: the real
# kestrix-server and the real program, driven with real input events.
# Expects KESTRIX_BIN and KESTRIX_SERVER; DISPLAY must name a running X server.

E2E_OUT=${E2E_OUT:-/tmp/kestrix-e2e}
mkdir -p "$E2E_OUT"

fail() { echo "FAIL: $*" >&2; exit 1; }

# Starts an X server of its own and points DISPLAY at it, so that no other
# test's window can take this test's clicks and keys. Sets XVFB_PID.
e2e_own_display() {
    local displayfile
    displayfile=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$displayfile" >/dev/null 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 1 200); do [ -s "$displayfile" ] && break; sleep 0.05; done
    [ -s "$displayfile" ] || fail "Xvfb did not start"
    export DISPLAY=:$(head -1 "$displayfile")
    rm -f "$displayfile"
}

# The server's store: SQLite files (the default), or with
# E2E_STORE=postgresql a fresh database of the tests' PostgreSQL cluster
# (KESTRIX_TEST_PG, its socket folder). Sets STORE_ARGS.
E2E_STORE=${E2E_STORE:-sqlite}
e2e_store_args() {
    STORE_ARGS=()
    [ "$E2E_STORE" = postgresql ] || return 0
    local pgbin=${KESTRIX_PG_BIN:-/usr/lib/postgresql/15/bin} db=kxe_$$_$RANDOM
    "$pgbin/createdb" -h "$KESTRIX_TEST_PG" -p 5432 -U kx "$db" || fail "no PostgreSQL database in $KESTRIX_TEST_PG"
    STORE_ARGS=(--store postgresql --pg "host=$KESTRIX_TEST_PG port=5432 user=kx dbname=$db")
}

# The rows of a statement on database DB of the server, a line each with
# '|' between fields: e2e_rows DB SQL. SQLite's are read from the data
# file (the server may have stopped), PostgreSQL's through the server.
e2e_rows() {
    if [ "$E2E_STORE" = postgresql ]; then
        "$MSQL_ROWS" "$1" "$2" || fail "cannot read $1: $2"
    else
        sqlite3 "$work/data/$1.db" "$2" || fail "cannot read $1.db: $2"
    fi
}

# Whether e2e_rows DB SQL would answer TEXT, without failing while the
# server is busy: e2e_rows_are DB SQL TEXT
e2e_rows_are() {
    local got
    if [ "$E2E_STORE" = postgresql ]; then
        got=$("$MSQL_ROWS" "$1" "$2" 2>/dev/null)
    else
        got=$(sqlite3 "$work/data/$1.db" "$2" 2>/dev/null)
    fi
    [ "$got" = "$3" ]
}

# The server's part is done: on SQLite it stops, so that its files are
# read as it left them; on PostgreSQL it stays to answer e2e_rows.
e2e_server_done() {
    [ "$E2E_STORE" = postgresql ] && return 0
    kill "$SERVER_PID"; wait "$SERVER_PID" 2>/dev/null; SERVER_PID=
}

# Starts kestrix-server on a free port: e2e_start_server DATA_DIR [ARGS...]
# Sets SERVER_PID and SERVER_PORT and exports MSQL_TCP_PORT.
e2e_start_server() {
    local data=$1; shift
    mkdir -p "$data"
    : > "$data/server.log"
    e2e_store_args
    "$KESTRIX_SERVER" --data "$data" --port 0 "${STORE_ARGS[@]}" "$@" 2>>"$data/server.log" &
    SERVER_PID=$!
    for _ in $(seq 1 500); do
        SERVER_PORT=$(sed -n 's/^kestrix-server: listening on .*:\([0-9]*\)$/\1/p' "$data/server.log" | head -1)
        [ -n "$SERVER_PORT" ] && break
        kill -0 "$SERVER_PID" 2>/dev/null || fail "kestrix-server did not start: $(cat "$data/server.log")"
        sleep 0.02
    done
    [ -n "$SERVER_PORT" ] || fail "kestrix-server did not report its port"
    export MSQL_TCP_PORT=$SERVER_PORT
    # The statement history stays in the test's own folder.
    export XDG_STATE_HOME="$data/state"
}

# Starts the program: e2e_start_kestrix OUT_PREFIX [TOOLKIT ARGS...]
# Sets KESTRIX_PID and KESTRIX_WINDOW; stdout and stderr go to PREFIX.out/.err.
e2e_start_kestrix() {
    local prefix=$1; shift
    "$KESTRIX_BIN" "$@" >"$prefix.out" 2>"$prefix.err" &
    KESTRIX_PID=$!
    KESTRIX_WINDOW=$(timeout 60 xdotool search --sync --onlyvisible --class mainW | head -1)
    [ -n "$KESTRIX_WINDOW" ] || fail "the main window did not appear"
    e2e_idle
}

# Waits until a process has used no CPU for QUIET looks STEP seconds
# apart, looking at most TRIES times; true at once when it is gone.
# e2e_quiet PID TRIES STEP QUIET
e2e_quiet() {
    local pid=$1 tries=$2 step=$3 need=$4 last now quiet=0
    last=$(e2e_cpu_ticks "$pid") || return 0
    for _ in $(seq 1 "$tries"); do
        sleep "$step"
        now=$(e2e_cpu_ticks "$pid")
        [ -n "$now" ] || return 0
        if [ "$now" = "$last" ]; then
            quiet=$((quiet + 1))
            [ $quiet -ge "$need" ] && return 0
        else
            quiet=0
        fi
        last=$now
    done
    return 1
}

# Waits until the program (or PID) has used no CPU for 0.15 s, at most
# 20 s: it has handled the input sent so far, as far as that needs no
# server. e2e_idle [PID]
e2e_idle() { e2e_quiet "${1:-$KESTRIX_PID}" 400 0.05 3; }

# The pop-up window on show (a posted menu or an open drop-down list): the
# one mapped override-redirect window of some size. Prints its id;
# false when there is none. e2e_popup
e2e_popup() {
    local w info
    for w in $(xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p'); do
        info=$(xwininfo -id "$w")
        case $info in *"Map State: IsViewable"*"Override Redirect State: yes"*) ;; *) continue ;; esac
        [ "$(echo "$info" | sed -n 's/^ *Height: //p')" -gt 20 ] && { echo "$w"; return 0; }
    done
    return 1
}
e2e_no_popup() { ! e2e_popup >/dev/null; }

# Chooses a menu entry with the keyboard, as a user can: F10 enters the
# menu bar, Right moves to the menu, Down posts it and walks its entries
# (separators are skipped by the toolkit). e2e_menu MENU_INDEX ENTRY_INDEX, both from 0.
e2e_menu() {
    local menu=$1 entry=$2
    xdotool mousemove --window "$KESTRIX_WINDOW" 300 300
    xdotool key F10
    e2e_idle
    for _ in $(seq 1 "$menu"); do xdotool key Right; e2e_idle; done
    xdotool key Down
    e2e_wait_for 50 e2e_popup >/dev/null || fail "menu $menu did not open"
    for _ in $(seq 1 "$entry"); do xdotool key Down; e2e_idle; done
    xdotool key Return
    e2e_wait_for 50 e2e_no_popup || fail "menu $menu did not close"
    e2e_idle
}

# Saves a screenshot of the main window: e2e_shot FILE
e2e_shot() {
    import -window "$KESTRIX_WINDOW" "$1" || fail "no screenshot"
}

# Waits for the program to end and sets E2E_EXIT to its exit status, or
# "still running". Not for $(...): a subshell cannot reap the program, so
# a status read there depends on whether this shell had reaped it already.
e2e_wait_exit() {
    for _ in $(seq 1 100); do
        kill -0 "$KESTRIX_PID" 2>/dev/null || break
        sleep 0.05
    done
    if kill -0 "$KESTRIX_PID" 2>/dev/null; then
        E2E_EXIT="still running"
        return
    fi
    wait "$KESTRIX_PID"
    E2E_EXIT=$?
}

e2e_cleanup() {
    [ -n "${KESTRIX_PID:-}" ] && kill "$KESTRIX_PID" 2>/dev/null
    [ -n "${SERVER_PID:-}" ] && kill "$SERVER_PID" 2>/dev/null
    [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null
    wait 2>/dev/null
    return 0
}

# A click at a point of the main window (fallback fonts' layout).
e2e_click() {
    xdotool mousemove --window "$KESTRIX_WINDOW" "$1" "$2" click 1
    e2e_idle
}

# Screen coordinates of the centre of the POSITION-th (from 1) item of the
# open drop-down list, found where its text is drawn: e2e_list_item POSITION
e2e_list_item() {
    local w x y width height
    e2e_wait_for 50 e2e_popup >/dev/null || return 1
    w=$(e2e_popup) || return 1
    read -r x y width height < <(xwininfo -id "$w" | awk '/Absolute upper-left X/ {x = $4}
        /Absolute upper-left Y/ {y = $4} /^ *Width/ {w = $2} /^ *Height/ {h = $2} END {print x, y, w, h}')
    import -window "$w" "${work:-$E2E_OUT}/list.png" 2>/dev/null || return 1
    # Per pixel row inside the frame's shadows: the share of dark pixels.
    # A row of an item's text has some, the outline of the current item
    # nearly all of its row; each run of text rows is one item.
    convert "${work:-$E2E_OUT}/list.png" -shave 4x4 -colorspace gray -threshold 40% -negate \
        -scale "1x$((height - 8))!" -depth 8 txt:- |
        awk -v want="$1" -v x="$x" -v y="$y" -v width="$width" -F'[,:() ]+' '
            NR > 1 { v = $4 / 255; text = v > 0 && v < 0.8 }
            NR > 1 && text && !inRun { inRun = 1; start = $2 }
            NR > 1 && !text && inRun {
                inRun = 0
                if (++n == want) { print x + int(width / 2), y + 4 + int((start + $2) / 2); found = 1; exit }
            }
            END { if (!found) exit 1 }'
}

# Opens a chooser's list by its arrow (X Y in the main window) and clicks
# its POSITION-th item: e2e_pick X Y POSITION
e2e_pick() {
    local at
    e2e_click "$1" "$2"
    at=$(e2e_list_item "$3") || { xdotool key Escape; e2e_idle; return 1; }
    # shellcheck disable=SC2086
    xdotool mousemove $at click 1
    e2e_wait_for 50 e2e_no_popup
    e2e_idle
}

# The items at the given 1-based positions picked from the "Dbase" and
# "Table" drop-down lists with the mouse: e2e_pick_table DB_POSITION TABLE_POSITION
e2e_pick_table() {
    e2e_pick 206 56 "$1"  # the Dbase chooser's arrow
    e2e_pick 420 56 "$2"  # the Table chooser's arrow
}

# Control > "Local Server", then the table picked: e2e_show_table DB_POSITION TABLE_POSITION
e2e_show_table() {
    e2e_menu 2 0
    e2e_pick_table "$1" "$2"
    e2e_wait_for 50 e2e_grid_shown
}

# A test of its own X server, the demo data and the program logging into
# $work/kestrix.log: e2e_start_demo NAME. Sets out ($E2E_OUT/NAME, for
# screenshots and the program's output) and work (removed at the end).
e2e_start_demo() {
    out="$E2E_OUT/$1"
    mkdir -p "$out"
    work=$(mktemp -d "/tmp/kestrix-e2e-$1-XXXXXX")
    trap 'e2e_cleanup; rm -rf "$work"' EXIT
    e2e_own_display
    e2e_start_server "$work/data" --demo
    e2e_start_kestrix "$out/kestrix" -xrm "*logFile: $work/kestrix.log"
}

# The demo as e2e_start_demo starts it, with the program working in a
# folder of the test's own ($here, where its insert failure log goes),
# Control > Local Server chosen and the parts table shown: e2e_demo_parts NAME
e2e_demo_parts() {
    here=$(mktemp -d "/tmp/kestrix-e2e-$1-cwd-XXXXXX")
    cd "$here" || fail "no working folder"
    e2e_start_demo "$1"
    trap 'e2e_cleanup; rm -rf "$work" "$here"' EXIT
    e2e_menu 2 0      # Control > Local Server
    # demo, its one database; parts (contacts, cust, notes, parts, staff)
    e2e_pick_until_shown 1 4 || { e2e_shot "$out/failed.png"; fail "the parts table did not show"; }
}

# Whether a query on an SQLite file of the server answers TEXT: e2e_sql_is DB_FILE QUERY TEXT
e2e_sql_is() { [ "$(sqlite3 "$1" "$2" 2>/dev/null)" = "$3" ]; }

# Whether no window named NAME is on show: e2e_window_gone NAME
e2e_window_gone() { ! xdotool search --onlyvisible --name "$1" >/dev/null; }

# Runs a command until it succeeds, up to TRIES times 0.2 s apart: e2e_wait_for TRIES COMMAND...
e2e_wait_for() {
    local tries=$1; shift
    for _ in $(seq 1 "$tries"); do "$@" && return 0; sleep 0.2; done
    return 1
}

# Pixels of one exact colour in an area of a screenshot, by default the
# grid's: e2e_count_colour FILE COLOUR [GEOMETRY]
e2e_count_colour() {
    convert "$1" -crop "${3:-740x390+0+145}" +repage -fill black +opaque "$2" -fill white -opaque "$2" \
        -format "%[fx:round(mean*w*h)]" info:
}

# Row and column labels are drawn red once the grid shows a table; a fresh
# screenshot in $work/probe.png: e2e_grid_shown [GEOMETRY]
e2e_grid_shown() {
    e2e_shot "$work/probe.png" && [ "$(e2e_count_colour "$work/probe.png" "#ff0000" "$@")" -gt 0 ]
}

# Picks the table until the grid shows it: a busy machine may draw a
# chooser's list late. e2e_pick_until_shown DB_POSITION TABLE_POSITION [GEOMETRY]
e2e_pick_until_shown() {
    local db=$1 table=$2; shift 2
    for _ in 1 2 3; do
        e2e_pick_table "$db" "$table"
        e2e_wait_for 25 e2e_grid_shown "$@" && break
    done
    e2e_grid_shown "$@"
}

# CPU time a process has used so far, in clock ticks.
e2e_cpu_ticks() {
    awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null
}

# Waits until the program has used no CPU for half a second (at most
# SECONDS, default 120): under a slow tool such as valgrind, a short quiet
# spell between input events is not enough. e2e_settle [SECONDS]
e2e_settle() { e2e_quiet "$KESTRIX_PID" $((${1:-120} * 10)) 0.1 5; }

# e2e_menu with the program settled after every key: e2e_menu_settled MENU_INDEX ENTRY_INDEX
e2e_menu_settled() {
    local menu=$1 entry=$2
    xdotool mousemove --window "$KESTRIX_WINDOW" 300 300
    xdotool key F10
    e2e_settle
    for _ in $(seq 1 "$menu"); do xdotool key Right; e2e_settle; done
    xdotool key Down
    e2e_settle
    for _ in $(seq 1 "$entry"); do xdotool key Down; e2e_settle; done
    xdotool key Return
    e2e_settle
}
