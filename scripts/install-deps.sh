#!/usr/bin/env bash
# Installs the Debian packages that building and testing kv5136 needs.
set -euo pipefail
packages=(cmake make g++ clang lld libncurses-dev libgtest-dev libgmock-dev libbenchmark-dev
  srecord strace clang-format mame-tools tmux hyperfine groff-base dpkg-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
