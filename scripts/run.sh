#!/usr/bin/env bash
# Builds kv5136 and starts it against the built-in simulated programmer (or the given options).
# Installs only what building and running need; the tests are not built.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build build --target kv5136 -j"$(nproc)"
if [ $# -eq 0 ]; then set -- --com1 sim; fi
exec build/kv5136 "$@"
