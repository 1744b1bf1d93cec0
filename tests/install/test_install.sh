# cmake --install into a temporary prefix, and make install through it:
# the two programs, the app-defaults file holding exactly the fallback
# lines, both manual pages (rendered by man without a warning) and a valid
# desktop entry. The installed program started with its app-defaults file
# shows the same window as with the built-in fallback lines.
# Expects KESTRIX_BUILD_DIR and KESTRIX_SOURCE_DIR.
set -u
E2E_OUT=${E2E_OUT:-/tmp/kestrix-install-out}
. "$KESTRIX_SOURCE_DIR/tests/e2e/lib.sh"
work=$(mktemp -d /tmp/kestrix-install-XXXXXX)
trap 'e2e_cleanup; rm -rf "$work"' EXIT

prefix=$work/prefix
cmake --install "$KESTRIX_BUILD_DIR" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    fail "cmake --install: $(cat "$work/install.log")"

# The files, each where a Debian desktop program keeps it.
appdefaults=$prefix/share/X11/app-defaults/mainW
for file in bin/kestrix bin/kestrix-server; do
    [ -x "$prefix/$file" ] || fail "$file is not installed as a program"
done
for file in share/X11/app-defaults/mainW share/man/man1/kestrix.1 share/man/man1/kestrix-server.1 \
    share/applications/kestrix.desktop; do
    [ -s "$prefix/$file" ] || fail "$file is not installed"
done
cmp -s "$KESTRIX_SOURCE_DIR/shell/mainW.ad" "$appdefaults" ||
    fail "the app-defaults file differs from shell/mainW.ad"
grep -q "$(printf '^\\*gridType:\t\tgrid_shadow_in$')" "$appdefaults" || fail "the tabs of the fallback lines are lost"
[ "$(wc -l <"$appdefaults")" = 12 ] || fail "the app-defaults file has $(wc -l <"$appdefaults") lines, not 12"
"$prefix/bin/kestrix-server" --help 2>&1 | grep -q "^usage: kestrix-server" || fail "the installed kestrix-server does not run"

# Both pages render without a warning and carry their sections.
for page in kestrix kestrix-server; do
    MANWIDTH=80 MANPAGER=cat man --warnings -l "$prefix/share/man/man1/$page.1" \
        >"$work/$page.txt" 2>"$work/$page.err" || fail "man -l $page.1 failed: $(cat "$work/$page.err")"
    [ -s "$work/$page.err" ] && fail "man -l $page.1 warned: $(cat "$work/$page.err")"
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT FILES "SEE ALSO"; do
        grep -q "^$section" "$work/$page.txt" || fail "$page.1 has no $section section"
    done
done
for word in logFile LogFile /kestrix-0.4/kestrix.log connectTimeout queryTimeout MSQL_TCP_PORT REDEZAV_DEBUG \
    MSQL_CONNECT_TIMEOUT MSQL_TIMEOUT "Insert Failed" tmp.dbf mainW; do
    grep -q -- "$word" "$work/kestrix.txt" || fail "kestrix.1 does not mention $word"
done
for word in --data --port --listen --admin --acl --demo --sync --max-reply-bytes --statement-timeout \
    --login-timeout --trust-login-names MSQL_TCP_PORT; do
    grep -q -- "$word" "$work/kestrix-server.txt" || fail "kestrix-server.1 does not mention $word"
done

out=$(desktop-file-validate "$prefix/share/applications/kestrix.desktop" 2>&1) ||
    fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate warned: $out"
grep -q "^Exec=kestrix$" "$prefix/share/applications/kestrix.desktop" || fail "the desktop entry does not run kestrix"
# Its icon, installed with it where desktops look for an icon of that name.
grep -q "^Icon=kestrix$" "$prefix/share/applications/kestrix.desktop" || fail "the desktop entry has no icon"
icon=$prefix/share/icons/hicolor/scalable/apps/kestrix.svg
[ -s "$icon" ] || fail "the icon is not installed"
python3 -c 'import sys, xml.dom.minidom as m; assert m.parse(sys.argv[1]).documentElement.tagName == "svg"' "$icon" \
    2>"$work/icon.err" || fail "the icon is no SVG image: $(cat "$work/icon.err")"

# --help answers without a display, for both programs.
(unset DISPLAY; "$prefix/bin/kestrix" --help >"$work/help.txt" 2>&1) || fail "kestrix --help failed: $(cat "$work/help.txt")"
for word in usage: -display -xrm logFile connectTimeout queryTimeout startDatabase MSQL_TCP_PORT; do
    grep -q -- "$word" "$work/help.txt" || fail "kestrix --help does not mention $word"
done
(unset DISPLAY; "$prefix/bin/kestrix-server" --help >"$work/server-help.txt" 2>&1) || fail "kestrix-server --help failed"
grep -q -- "--data" "$work/server-help.txt" || fail "kestrix-server --help does not list --data"

# The README's install line configures only what it installs: no test or
# benchmark target.
line=$(grep -m1 '^    cmake -S \. -B build-install' "$KESTRIX_SOURCE_DIR/README.md") || fail "no install line in the README"
case $line in *"-DKESTRIX_TESTS=OFF -DKESTRIX_BENCH=OFF"*) ;; *) fail "the install line builds tests: $line" ;; esac
cmake -S "$KESTRIX_SOURCE_DIR" -B "$work/build-install" -DKESTRIX_TESTS=OFF -DKESTRIX_BENCH=OFF >"$work/configure.log" 2>&1 ||
    fail "configuring as the README says failed: $(tail "$work/configure.log")"
cmake --build "$work/build-install" --target help >"$work/targets.txt" 2>&1 || fail "no target list"
grep -E -q 'test_|bench_|gtest' "$work/targets.txt" && fail "the install build has test targets: $(grep -E 'test_|bench_' "$work/targets.txt" | head -3)"
grep -q 'kestrix-server' "$work/targets.txt" || fail "the install build lacks kestrix-server"

# make install through the same rules, into a staging directory.
if [ -f "$KESTRIX_BUILD_DIR/Makefile" ]; then
    make -s -C "$KESTRIX_BUILD_DIR" install DESTDIR="$work/stage" >"$work/make.log" 2>&1 ||
        fail "make install: $(tail -20 "$work/make.log")"
    staged=$(find "$work/stage" -path '*/bin/kestrix' -type f | head -1)
    [ -n "$staged" ] || fail "make install put no bin/kestrix below DESTDIR"
    root=${staged%/bin/kestrix}
    for file in bin/kestrix-server share/X11/app-defaults/mainW share/man/man1/kestrix.1 \
        share/man/man1/kestrix-server.1 share/applications/kestrix.desktop; do
        cmp -s "$prefix/$file" "$root/$file" || fail "make install's $file differs from cmake --install's"
    done
fi

# The same window from the app-defaults file as from the fallback lines; a
# changed file changes it, so the file is what was read.
e2e_own_display
xdotool mousemove 1270 1010   # away from the window: no focus, no blinking cursor
KESTRIX_BIN=$prefix/bin/kestrix
differing() {
    compare -metric AE "$work/$1.png" "$work/$2.png" null: 2>&1 | sed 's/ .*//'
}
# A screenshot once the window has finished drawing: two in a row alike.
shot() {
    local name=$1
    e2e_start_kestrix "$work/$name" -xrm "*logFile: $work/$name.log"
    e2e_shot "$work/$name.png"
    for _ in $(seq 1 25); do
        sleep 0.2
        e2e_shot "$work/$name.next.png"
        [ "$(differing "$name" "$name.next")" = 0 ] && break
        mv "$work/$name.next.png" "$work/$name.png"
    done
    kill "$KESTRIX_PID"
    wait "$KESTRIX_PID" 2>/dev/null
    KESTRIX_PID=
    [ -s "$work/$name.err" ] && fail "the program wrote on standard error ($name): $(cat "$work/$name.err")"
    return 0
}
XFILESEARCHPATH=$work/none/%N shot fallback
XFILESEARCHPATH=$prefix/share/X11/%T/%N shot installed
sed 's/^\*background: gray$/*background: white/' "$appdefaults" >"$work/mainW"
XFILESEARCHPATH=$work/%N shot changed
cp "$work/fallback.png" "$work/installed.png" "$E2E_OUT/" 2>/dev/null
[ "$(differing fallback installed)" = 0 ] ||
    fail "the window differs with the app-defaults file: $(differing fallback installed) pixels"
[ "$(differing fallback changed)" != 0 ] || fail "a changed app-defaults file did not change the window"
echo "install test passed: $prefix"
