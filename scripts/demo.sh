#!/usr/bin/env bash
# Builds the server (Release) and serves ./demo on 127.0.0.1:2222.
# Log in with user "user" and password "wobblefen" (the defaults of --user
# and --pass), for example:  sftp -P 2222 user@127.0.0.1
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DLARKSPIN_TESTS=OFF >/dev/null
cmake --build build --target larkspin -j"$(nproc)"
mkdir -p demo
[[ -e demo/hello.txt ]] || echo "Hello from larkspin." > demo/hello.txt
exec ./build/larkspin serve --bindto 127.0.0.1:2222 --dir demo "$@"
