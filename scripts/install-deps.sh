#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing need, and only
# those that are missing. Runs without standard input (CI) as root, or with
# sudo when it is available.
set -euo pipefail

build_pkgs=(build-essential cmake libssl-dev)
test_pkgs=(libgtest-dev clang libclang-rt-14-dev openssh-client sshpass curl iproute2
           python3 python3-pytest python3-paramiko python3-asyncssh)

want=("${build_pkgs[@]}")
if [[ "${1:-}" == "--test" ]]; then
  want+=("${test_pkgs[@]}")
fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
