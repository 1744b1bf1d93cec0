#!/usr/bin/env bash
# The core's tests are linked with no X library: ldd lists none.
set -uo pipefail
failed=0
for program in "$@"; do
    libraries=$(ldd "$program") || { echo "FAIL: ldd $program" >&2; failed=1; continue; }
    if x=$(grep -E 'lib(X|Xm|Xt|Xbae)[^ ]*\.so' <<<"$libraries"); then
        echo "FAIL: $(basename "$program") links $x" >&2
        failed=1
    fi
done
exit $failed
