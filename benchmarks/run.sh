#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the benchmarks, then counts instructions and system calls per
# message with valgrind's callgrind and strace: each case runs twice, with
# N and 2N repetitions, and the difference is divided by N, so start-up and
# teardown cancel out.
#   benchmarks/run.sh            build with the bench preset and run all
# The peers are measured when installed: apt-get install libspdlog-dev
# libgoogle-glog-dev (the build says which are missing).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
bench=build/bench/benchmarks/qve_benchmarks
threads=build/bench/benchmarks/qve_threads

results="$PWD/build/bench/results.json" # absolute: the benchmarks run in a scratch folder
"$bench" --benchmark_repetitions=5 --benchmark_display_aggregates_only=true \
    --benchmark_out="$results" --benchmark_out_format=json "$@" 2>&1 |
    grep -E '^(Run on|CPU|Benchmark|-|BM_.*_median|.*ERROR)'

# QVEDebug beside spdlog, glog and the floor: the table of docs/benchmarks.md, and the
# chart docs/benchmarks.svg (needs gnuplot: apt-get install gnuplot-nox).
echo
python3 benchmarks/report.py "$results" docs/benchmarks.svg

count_instructions() { # CASE N
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$bench" --loop "$1" "$2" 2>&1 |
        sed -n 's/.*Collected : //p'
}
echo
echo "instructions per repetition (callgrind, N and 2N repetitions):"
for c in filtered:20000 filtered-floor:20000 filtered300:20000 filtered10000:20000 callback8:20000 callback0:20000 snprintf:20000 spdlog:20000 console:5000 \
         console-floor:5000 dump:200 dump-floor:200; do
    n=${c#*:}
    a=$(count_instructions "${c%:*}" "$n")
    b=$(count_instructions "${c%:*}" $((2 * n)))
    echo "  ${c%:*}: $(( (b - a) / n ))"
done

if command -v strace >/dev/null; then
    count_calls() { # CASE N
        strace -f -c -o /tmp/qve-strace.$$ "$bench" --loop "$1" "$2" >/dev/null 2>&1
        awk '/total/ {print $4}' /tmp/qve-strace.$$
    }
    echo
    echo "system calls per repetition (strace, N = 200 and 400):"
    for c in file file-floor write-floor console console-floor; do
        a=$(count_calls $c 200)
        b=$(count_calls $c 400)
        echo "  $c: $(( (b - a) / 200 ))"
    done
    rm -f /tmp/qve-strace.$$
fi

echo
echo "resident memory, a printf-only C++ client without and with the library (at load, after a print):"
for run in 1 2 3; do
    echo "  $(build/bench/benchmarks/qve_footprint_floor | tail -n 1), $(build/bench/benchmarks/qve_footprint | tail -n 1), $(build/bench/benchmarks/qve_footprint print | tail -n 1)"
done

echo
echo "many threads at once (texts per second in all, and one call's time):"
"$threads" 1

echo
echo "the processor-by-thread matrix beside a plain mutex and spdlog, five rounds:"
build/bench/benchmarks/qve_matrix 5

# Format by format against snprintf, on Linux and, where mingw-w64 and wine
# are installed, as the Windows build under wine.
echo
echo "formats, one delivered text against one snprintf (Linux):"
(cd "$(mktemp -d)" && "$OLDPWD/build/bench/benchmarks/qve_formats")
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then
    cmake -S . -B build/mingw-bench -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
        -DCMAKE_BUILD_TYPE=Release -DQVE_BUILD_TESTS=OFF -DQVE_BUILD_EXAMPLES=OFF \
        -DQVE_BUILD_BENCHMARKS=ON >/dev/null
    cmake --build build/mingw-bench --target qve_formats >/dev/null
    cp build/mingw-bench/Components/QVEDebug/QVEDebug.dll build/mingw-bench/benchmarks/
    echo
    echo "formats, one delivered text against one snprintf (Windows build under wine):"
    (cd build/mingw-bench/benchmarks && WINEPREFIX="$PWD/wineprefix" WINEDEBUG=-all wine qve_formats.exe 2>/dev/null)
fi

# qve-setup list over a generated tree of 20 000 source files, three calls each.
tree=$(mktemp -d)
python3 - "$tree" <<'PY'
import os, sys
root = sys.argv[1]
for d in range(200):
    os.makedirs(f"{root}/src/m{d}")
    for f in range(100):
        with open(f"{root}/src/m{d}/file{f}.cpp", "w") as out:
            out.write('void f() {\n    QVE_PRINT(8, "value %d\\n", 1\'000);\n'
                      '    if (QVE_ASSERT_FAILED(n > 0)) return;\n    QVE_DUMP(4, &n, 4);\n}\n')
with open(f"{root}/QVESetup.txt", "w") as out:
    out.write("default 00900000\nm1 00000011\nfile7 00000003\nsrc 00100000\n")
PY
# check exits with 1 there, for its warnings about entries that decide no file.
tool="$PWD/build/bench/tools/qve-setup/qve-setup"
for command in "list src" "check --tree src"; do
    echo
    echo "qve-setup $command, 20 000 files:"
    (cd "$tree" && TIMEFORMAT='  %R s' && time ("$tool" $command >/dev/null 2>&1 || true))
done
rm -rf "$tree"
