#!/usr/bin/env bash
# Builds and runs every test:
#   1. Release build (warnings are errors) and its unit tests (CTest);
#   2. AddressSanitizer + UndefinedBehaviorSanitizer build and its unit tests;
#   3. libFuzzer targets (clang), each run briefly;
#   4. end-to-end tests with real clients (pytest: OpenSSH, paramiko,
#      asyncssh, curl) against the Release binary.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --test

jobs=$(nproc)
fuzz_seconds=${LARKSPIN_FUZZ_SECONDS:-20}

step() { printf '\n=== %s ===\n' "$*"; }

step "release build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DLARKSPIN_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
step "unit tests"
ctest --test-dir build --output-on-failure

step "sanitizer build"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKSPIN_SANITIZE=ON -DLARKSPIN_WERROR=ON >/dev/null
cmake --build build-asan -j"$jobs"
step "unit tests under ASan/UBSan"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure

step "fuzz build (clang)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKSPIN_FUZZ=ON >/dev/null
cmake --build build-fuzz -j"$jobs"
step "fuzzing, ${fuzz_seconds}s per target"
shopt -s nullglob
for f in build-fuzz/fuzz/fuzz_*; do
  [[ -x "$f" && ! -d "$f" ]] || continue
  name=$(basename "$f")
  corpus="build-fuzz/corpus/$name"
  mkdir -p "$corpus"
  echo "--- $name"
  "$f" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 "$corpus" 2>"build-fuzz/$name.log" \
    || { tail -n 60 "build-fuzz/$name.log"; exit 1; }
  grep -E '^Done|^#[0-9]+.*DONE' "build-fuzz/$name.log" | tail -n 1 || true
done

step "end-to-end tests"
LARKSPIN_BUILD_DIR="$PWD/build" /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/integration
