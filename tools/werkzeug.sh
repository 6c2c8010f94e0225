#!/bin/sh
# Builds one of the tools beside the tests (option KOLMBAR_PROBEN) and runs it with the remaining
# arguments: tools/werkzeug.sh kolmbar_simulation --seeds 10. KOLMBAR_PROBEN_BUILD names the build
# folder (default build-proben, an optimised build); KOLMBAR_JOBS the parallel compile jobs (default 2).
set -eu
ziel=$1
shift
quelle=$(cd "$(dirname "$0")/.." && pwd)
build=${KOLMBAR_PROBEN_BUILD:-$quelle/build-proben}
jobs=${KOLMBAR_JOBS:-2}

if [ ! -f "$build/CMakeCache.txt" ]; then
    generator=
    command -v ninja >/dev/null 2>&1 && generator="-G Ninja"
    # shellcheck disable=SC2086
    cmake -S "$quelle" -B "$build" $generator -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKOLMBAR_TESTS=OFF -DKOLMBAR_PROBEN=ON
else
    cmake -S "$quelle" -B "$build" -DKOLMBAR_PROBEN=ON >/dev/null
fi
cmake --build "$build" --target "$ziel" -j "$jobs"

werkzeug=$(find "$build" -type f -name "$ziel" -perm -u+x | head -n 1)
exec env QT_QPA_PLATFORM=offscreen "$werkzeug" "$@"
