# scripts/setup with another apt run holding the package lock: it says it
# waits and tries again until the lock is free, instead of failing; and it
# gives up with a clear message once the time allowed is over. apt-get,
# dpkg-query and sudo are stand-ins here: nothing is installed.
# Expects KESTRIX_SOURCE_DIR.
set -u
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d /tmp/kestrix-setup-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
# Every package looks missing.
cat >"$work/bin/dpkg-query" <<'FAKE'
#!/bin/sh
echo not-installed
FAKE
cat >"$work/bin/sudo" <<'FAKE'
#!/bin/sh
exec "$@"
FAKE
# apt-get fails on the lock until LOCKED_TRIES of its runs have passed.
cat >"$work/bin/apt-get" <<'FAKE'
#!/bin/sh
n=$(cat "$APT_RUNS" 2>/dev/null || echo 0)
echo $((n + 1)) >"$APT_RUNS"
if [ "$n" -lt "$LOCKED_TRIES" ]; then
    echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)" >&2
    exit 100
fi
echo "apt-get $*" >>"$APT_LOG"
FAKE
chmod +x "$work/bin/"*

run_setup() {
    PATH="$work/bin:$PATH" APT_RUNS="$work/runs" APT_LOG="$work/apt.log" LOCKED_TRIES=$1 \
        KESTRIX_APT_WAIT=1 KESTRIX_APT_WAIT_LIMIT=$2 \
        bash "$KESTRIX_SOURCE_DIR/scripts/setup" >"$work/out" 2>"$work/err"
}

rm -f "$work/runs" "$work/apt.log"
run_setup 2 5 || fail "setup failed while the lock was held for a while: $(cat "$work/err")"
grep -q "waiting" "$work/err" || fail "setup did not say that it waits: $(cat "$work/err")"
grep -q "^apt-get update" "$work/apt.log" || fail "no update once the lock was free"
grep -q "^apt-get install -y -q --no-install-recommends .*libmotif-dev" "$work/apt.log" ||
    fail "no install once the lock was free: $(cat "$work/apt.log")"

# A lock held for longer than allowed: a clear message and a failure.
rm -f "$work/runs" "$work/apt.log"
run_setup 1000 2 && fail "setup succeeded although the lock was never free"
grep -q "still held" "$work/err" || fail "no message after giving up: $(cat "$work/err")"
[ -e "$work/apt.log" ] && fail "apt-get ran past the lock"

# Another failure is not waited for.
cat >"$work/bin/apt-get" <<'FAKE'
#!/bin/sh
echo "E: Unable to locate package nosuch" >&2
exit 100
FAKE
run_setup 0 5 && fail "setup succeeded although apt-get failed"
grep -q "waiting" "$work/err" && fail "setup waited on a failure that is no lock"
echo "setup test passed"
