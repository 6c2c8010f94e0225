#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz (clang, ASan + UBSan) and runs one or all of them,
# one after the other, each for the given number of seconds.
#   tools/fuzz.sh [target|all] [seconds]      e.g.  tools/fuzz.sh fuzz_csv 60
# The seeds in fuzz/korpus/<target> stay as they are; what the fuzzer finds goes to
# build-fuzz/korpus/<target>, crash inputs to build-fuzz/funde/<target>, the log to
# build-fuzz/logs/<target>.log. Exit status 1 when a target found something.
set -euo pipefail
cd "$(dirname "$0")/.."

ZIELE=(fuzz_csv fuzz_mitglieder_import fuzz_beitritt fuzz_export_import fuzz_camt)
ziel=${1:-all}
sekunden=${2:-600}
if [[ $ziel == all ]]; then
    auswahl=("${ZIELE[@]}")
elif [[ " ${ZIELE[*]} " == *" $ziel "* ]]; then
    auswahl=("$ziel")
else
    echo "Unbekanntes Ziel '$ziel'; bekannt: all ${ZIELE[*]}" >&2
    exit 2
fi

if [[ ! -f build-fuzz/build.ninja ]]; then
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKOLMBAR_FUZZ=ON -DKOLMBAR_TESTS=OFF >/dev/null
fi
ninja -C build-fuzz -j2 "${auswahl[@]}"

gefunden=0
for t in "${auswahl[@]}"; do
    korpus=build-fuzz/korpus/$t
    funde=build-fuzz/funde/$t
    log=build-fuzz/logs/$t.log
    mkdir -p "$korpus" "$funde" "$(dirname "$log")"
    optionen=(-max_total_time="$sekunden" -rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=10
              -max_len=262144 -print_final_stats=1 -artifact_prefix="$funde/")
    [[ -f fuzz/$t.dict ]] && optionen+=(-dict="fuzz/$t.dict")
    echo "== $t: $sekunden s, Log $log"
    # One process, no -jobs/-workers: the machine is shared.
    if build-fuzz/fuzz/"$t" "${optionen[@]}" "$korpus" "fuzz/korpus/$t" >"$log" 2>&1; then
        status=0
    else
        status=$?
    fi
    grep -E '^#[0-9]+[[:space:]]+(DONE|INITED)' "$log" | tail -1 || true
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" || true
    if ((status != 0)); then
        gefunden=1
        echo "!! $t hat etwas gefunden (Status $status):"
        grep -E '^(==[0-9]+== ?ERROR|SUMMARY|.*runtime error|artifact_prefix|Test unit written)' "$log" | head -20
    fi
done
exit "$gefunden"
