#!/usr/bin/env bash
# Configures and builds one build folder.
#   scripts/build.sh <folder> [cmake options...]   configures, then builds the default targets
#   scripts/build.sh <folder> --target <name>      builds one target of a configured folder
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift

# ccache hits across clone folders: paths below the source root are hashed relative to it.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=true
# Test programs use precompiled headers, which the cache serves only with these.
export CCACHE_SLOPPINESS=pch_defines,time_macros
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-10G}

if [ "${1:-}" = "--target" ]; then
  cmake --build "$dir" -j "$(nproc)" --target "$2"
  exit
fi
cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
