#!/usr/bin/env bash
# Builds kv5136 with g++ under AddressSanitizer and UndefinedBehaviorSanitizer and runs every
# test; then builds it with clang, warnings as errors, and runs the tests again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

CXX=g++ cmake -S . -B build-test-gcc -DKV_SANITIZE=ON -DKV_WERROR=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-test-gcc -j"$jobs"
(cd build-test-gcc && ctest --output-on-failure -j"$jobs")

CXX=clang++ cmake -S . -B build-test-clang -DKV_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-test-clang -j"$jobs"
(cd build-test-clang && ctest --output-on-failure -j"$jobs")
