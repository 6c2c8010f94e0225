#!/bin/sh
# Builds the crash trial tool and runs it: every writing operation is killed with SIGKILL at a
# random moment or right before or after one of its commits while a second process reads the database, and
# after each kill the content of every table and the output files are checked. Arguments go to
# the tool, e.g.
#   tools/crashproben.sh --proben 200 --seed 7
#   tools/crashproben.sh --proben 6 --operationen pain008,einzel --behalten
#   tools/crashproben.sh --proben 200 --operationen abgleich --bis-befund
# KOLMBAR_PROBEN_BUILD names the build folder (default build-proben, an optimised build);
# KOLMBAR_JOBS the parallel compile jobs (default 2).
set -eu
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
cmake --build "$build" --target kolmbar_crashproben -j "$jobs"

werkzeug=$(find "$build" -type f -name kolmbar_crashproben -perm -u+x | head -n 1)
exec env QT_QPA_PLATFORM=offscreen "$werkzeug" "$@"
