#!/usr/bin/env bash
# The include check passes on the tree as it is and fails on each kind of
# include it must refuse, planted in a copy of the client's folders.
#   test_include_order.sh CHECKER SOURCE_DIR ORDER CORE
set -uo pipefail
checker=$1 source=$2 order=${3//;/ } core=${4//;/ }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

check() {
    "$checker" --order "$order" --core "$core" "$1" 2>"$work/said"
}

failed=0
fail() {
    echo "FAIL: $1" >&2
    failed=1
}

check "$source" || { cat "$work/said" >&2; fail "the tree as it is"; }

# Each case: the file to plant the line in, the line, what the check must say.
cases=(
    "grid/cells.cpp|#include \"browse/fetch.h\"|grid/cells.cpp:.* includes browse/fetch.h: browse/ comes after grid/"
    "shell/status.cpp|#include \"grid/load.h\"|shell/status.cpp:.* includes grid/load.h: grid/ comes after shell/"
    "browse/connect.h|#include \"transfer/save.h\"|browse/connect.h:.* includes transfer/save.h: transfer/ comes after browse/"
    "shell/window.cpp|#include \"grid/load.h\"|shell/window.cpp:.* includes grid/load.h: grid/ comes after shell/"
    "client/connect.cpp|#include \"shell/state.h\"|client/connect.cpp:.* includes shell/state.h: shell/ comes after client/"
    "client/result.cpp|#include <X11/Intrinsic.h>|client/result.cpp:.* includes X11/Intrinsic.h: client/ has no X"
    "grid/grid_model.h|#include <Xm/Xm.h>|grid/grid_model.h:.* includes Xm/Xm.h: the core has no X"
    "transfer/latex.cpp|#include \"grid/cells.h\"|transfer/latex.cpp:.* includes grid/cells.h: a core file includes only the core"
    "grid/undo.cpp|#include \"server/session.h\"|grid/undo.cpp:.* includes server/session.h: server/ is not one of the folders"
)
for c in "${cases[@]}"; do
    IFS='|' read -r file line said <<<"$c"
    rm -rf "$work/tree" && mkdir "$work/tree"
    for folder in $order; do
        cp -r "$source/$folder" "$work/tree/"
    done
    echo "$line" >>"$work/tree/$file"
    if check "$work/tree"; then
        fail "$line in $file passed"
    elif ! grep -q "$said" "$work/said"; then
        fail "$line in $file: expected '$said', got: $(cat "$work/said")"
    fi
done

# Start-up hooks every folder's callbacks: that include is allowed.
rm -rf "$work/tree" && mkdir "$work/tree"
for folder in $order; do
    cp -r "$source/$folder" "$work/tree/"
done
echo '#include "transfer/callbacks.h"' >>"$work/tree/shell/main.cpp"
check "$work/tree" || fail "shell/main.cpp including transfer/callbacks.h: $(cat "$work/said")"
exit $failed
