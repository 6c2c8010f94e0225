#!/bin/sh
# Builds the simulated club's tool and runs it over many seeds: each seed plays years of a club
# through the program's core and recounts the money after every step; a failing seed is printed
# with its steps, shortened to the fewest that still fail. Arguments go to the tool, e.g.
#   tools/simulation.sh --seeds 5000 --start 1
#   tools/simulation.sh --seeds 200 --aus gutschrift_mandatsreferenz,loesen_nach_rueckgabe
#   tools/simulation.sh --arten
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
cmake --build "$build" --target kolmbar_simulation -j "$jobs"

werkzeug=$(find "$build" -type f -name kolmbar_simulation -perm -u+x | head -n 1)
exec env QT_QPA_PLATFORM=offscreen "$werkzeug" "$@"
