#!/usr/bin/env bash
# Installs the Debian packages that kv5136 needs: to build and run it, or with --test also to
# test, fuzz, benchmark and package it.
#   bash scripts/install-deps.sh          # scripts/run.sh
#   bash scripts/install-deps.sh --test   # scripts/test.sh
set -euo pipefail
# dpkg-dev: an optimised build takes Debian's hardening flags from dpkg-buildflags. libacl1-dev,
# libattr1-dev: a save copies a file's access control list and extended attributes.
packages=(cmake make g++ libncurses-dev libacl1-dev libattr1-dev dpkg-dev)
if [ "${1:-}" = "--test" ]; then
  packages+=(clang libgtest-dev libgmock-dev libbenchmark-dev srecord strace clang-format
    clang-tidy mame-tools tmux hyperfine groff-base lintian nlohmann-json3-dev)
fi
missing=()
for p in "${packages[@]}"; do
  # Installed, not merely known to dpkg (a removed package keeps its configuration files).
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)" = installed ] || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
