#!/usr/bin/env bash
# Builds and runs the whole test suite. Installs what is missing first.
#   ./test.sh              the suite
#   ./test.sh --sanitize   the suite under AddressSanitizer and UndefinedBehaviorSanitizer
# Extra arguments after -- go to ctest (e.g. ./test.sh -- -R Heap).
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"

build=build
cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPGR_SANITIZE=OFF)
ctest_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) build=build-sanitize; cmake_args=(-DCMAKE_BUILD_TYPE=Debug -DPGR_SANITIZE=ON) ;;
    --) shift; ctest_args=("$@"); break ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done

scripts/ensure-deps.sh

start=$(date +%s)
scripts/build.sh "$build" "${cmake_args[@]}"
built=$(date +%s)

export LC_ALL=en_US.UTF-8
set +e
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure --timeout 60 "${ctest_args[@]}"
rc=$?
set -e
done_at=$(date +%s)
echo "Build took $((built - start)) s, tests took $((done_at - built)) s."
exit $rc
