#!/usr/bin/env bash
# What CI runs, every build with warnings as errors:
#   1. clang-format on every C++ file, and clang-tidy on the program's (src/, app/) with the
#      checks that .clang-tidy names;
#   2. the README's install build: g++ Release without the tests, where neither GoogleTest nor
#      Google Benchmark is looked for;
#   3. the fuzz targets (clang, libFuzzer), each run a few seconds on its seeds;
#   4. g++ under AddressSanitizer and UndefinedBehaviorSanitizer, every test;
#   5. clang, every test;
#   6. clang under ThreadSanitizer, the tests labelled "threads" (those that run more than one
#      thread, the emulated line's among them);
#   7. g++ Release with Debian's hardening flags, every test (the package and lintian among them).
# KV_FUZZ_SECONDS sets how long each fuzz target runs (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --test
jobs=$(nproc)
started=$SECONDS
stage() {
  echo "== $1 ($((SECONDS - started)) s)"
}
# Configures a build; of its report only what it chose for hardening, and why, is shown.
configure() {
  cmake "$@" | sed -n '/^-- Hardening:/p'
}

stage "clang-format"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run --Werror
else
  find app src tests testkit bench fuzz \( -name '*.cpp' -o -name '*.hpp' \) -print0 |
    xargs -0 clang-format --dry-run --Werror
fi

stage "clang-tidy"
# The compile commands of a clang build, configured only: the rooms' include directories are
# made at configure time.
CXX=clang++ configure -S . -B build-test-tidy -DKV_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z 'src/*.cpp' 'app/*.cpp'
else
  find src app -name '*.cpp' -print0
fi | xargs -0 -P "$jobs" -n 4 clang-tidy -p build-test-tidy --quiet 2>&1 |
  sed '/^[0-9]* warnings generated\.$/d'

stage "install build (g++, Release, BUILD_TESTING=OFF)"
CXX=g++ configure -S . -B build-test-install -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DKV_WERROR=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
  --no-warn-unused-cli
cmake --build build-test-install -j"$jobs"

stage "fuzz targets (clang, libFuzzer)"
CXX=clang++ configure -S . -B build-test-fuzz -DKV_FUZZ=ON -DBUILD_TESTING=OFF -DKV_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
targets=()
for source in fuzz/*.cpp; do targets+=("$(basename "$source" .cpp)"); done
cmake --build build-test-fuzz -j"$jobs" --target "${targets[@]}"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fuzz_work=$scratch/fuzz
# One target: its seeds copied to a working corpus, its dictionary where it has one, and its
# output kept unless it fails.
fuzz_one() {
  local target=$1 name=${1#fuzz_} corpus=$fuzz_work/$1 options=()
  mkdir -p "$corpus"
  if [ -d "fuzz/corpus/$target" ]; then cp -r "fuzz/corpus/$target/." "$corpus/"; fi
  if [ -f "fuzz/$name.dict" ]; then options+=("-dict=fuzz/$name.dict"); fi
  if "build-test-fuzz/$target" -max_total_time="${KV_FUZZ_SECONDS:-5}" -print_final_stats=1 \
    "${options[@]}" "$corpus" >"$fuzz_work/$target.log" 2>&1; then
    echo "$target: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' \
      "$fuzz_work/$target.log" | grep -o '[0-9]*$') runs"
  else
    cat "$fuzz_work/$target.log"
    echo "$target failed"
    return 1
  fi
}
export -f fuzz_one
export fuzz_work
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'fuzz_one {}'

stage "g++, AddressSanitizer and UndefinedBehaviorSanitizer"
CXX=g++ configure -S . -B build-test-gcc -DKV_SANITIZE=ON -DKV_WERROR=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build build-test-gcc -j"$jobs"
(cd build-test-gcc && ctest --output-on-failure -j"$jobs")

stage "clang"
CXX=clang++ configure -S . -B build-test-clang -DKV_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-test-clang -j"$jobs"
(cd build-test-clang && ctest --output-on-failure -j"$jobs")

stage "clang, ThreadSanitizer, the threaded tests"
CXX=clang++ configure -S . -B build-test-tsan -DKV_TSAN=ON -DKV_BENCH=OFF -DKV_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-test-tsan -j"$jobs" --target kv5136_tests
# A report ends the process that made it (the tests', or the program's on the emulated line,
# whose standard error is its terminal); the reports are kept in files and shown on a failure.
mkdir -p "$scratch/tsan"
if ! (cd build-test-tsan && TSAN_OPTIONS="halt_on_error=1:log_path=$scratch/tsan/report" \
  ctest --output-on-failure -j"$jobs" -L threads); then
  cat "$scratch"/tsan/report* 2>/dev/null || true
  exit 1
fi

stage "g++, Release, hardened"
CXX=g++ configure -S . -B build-test-release -DKV_WERROR=ON -DCMAKE_BUILD_TYPE=Release
cmake --build build-test-release -j"$jobs"
(cd build-test-release && ctest --output-on-failure -j"$jobs")

stage "done"
