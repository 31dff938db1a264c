#!/usr/bin/env bash
# Whole-process timings of the program with hyperfine against the simulated programmer (fast
# pace), the first four on a pseudo-terminal of 80 x 25 driven by kv5136_pty_driver, the batch
# run without a terminal:
#   start-up          from exec to the first frame (the banner), then the terminal is closed;
#   eprom-round       the banner, the menu, R of 16 KiB (the default 27128 window), the report, X;
#   read-64k          the same round with a 27512 and the window 0000/0000 (64 KiB);
#   read-64k-traced   that round with --trace writing the line trace;
#   batch-burn-27256  no terminal: kv5136 --batch 'T A11' 'L I 0 FW.HEX' W V, a 32 KiB Intel HEX
#                     image of random bytes burned into a blank chip and verified.
#   bash bench/hyperfine.sh [BUILD_DIR]     (default build-release, built here as Release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"${JOBS:-6}" --target kv5136 kv5136_pty_driver >/dev/null
driver=$(realpath "$build/kv5136_pty_driver")
program=$(realpath "$build/kv5136")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/default" "$work/64k" "$work/batch"
# DEFAULT.SYS: EPROM mode, 27512 (type 12), COM1, 9600 baud, INTEL, window 0000/0000/0000.
printf '\x00\x0c\x00\x0a\x02\x00\x00\x00\x00\x00\x00\x01\x01\x19\x03\x01\x01\x38' \
  >"$work/64k/DEFAULT.SYS"
export TERM=xterm-256color LANG=C.UTF-8
# The 27256 image, written as Intel HEX by the program itself.
head -c 32768 /dev/urandom >"$work/batch/FW.BIN"
(cd "$work/batch" && "$program" --com1 sim --batch 'L B 0 FW.BIN' 'S I 0 8000 FW.HEX' >/dev/null)

# Each key goes after the output that shows the one before it has been handled (X repaints the
# EXIT line of the menu, Y is echoed).
round="--step continue ' ' --step 'SELECT COMMAND' '\\r' --step 'READ OK' x --step EXIT '\\r' \
--step '(Y/N)' y --step y '\\r'"
hyperfine -N --warmup 3 --runs "${RUNS:-40}" --export-csv "$work/figures.csv" \
  -n start-up "$driver --chdir $work/default --step continue '' --hangup -- $program --com1 sim" \
  -n eprom-round "$driver --chdir $work/default $round -- $program --com1 sim" \
  -n read-64k "$driver --chdir $work/64k $round -- $program --com1 sim" \
  -n read-64k-traced "$driver --chdir $work/64k $round -- $program --com1 sim --trace trace.log"
# The batch run needs no terminal: hyperfine starts it in its directory, stdin and stdout on
# /dev/null.
(cd "$work/batch" && hyperfine -N --warmup 3 --runs "${RUNS:-40}" --export-csv "$work/batch.csv" \
  -n batch-burn-27256 "$program --com1 sim --batch 'T A11' 'L I 0 FW.HEX' W V")
# Medians in milliseconds (hyperfine's CSV gives seconds: command,mean,stddev,median,...).
awk -F, 'FNR > 1 { printf "%-16s median %8.1f ms   mean %8.1f ms   min %8.1f ms\n", $1, $4 * 1000, $2 * 1000, $7 * 1000 }' \
  "$work/figures.csv" "$work/batch.csv"
echo "trace of the 64 KiB reads (appended, one block per run): $(wc -c <"$work/64k/trace.log") bytes"
