#!/usr/bin/env bash
# Builds and runs the whole test suite. Installs what is missing first.
#   ./test.sh              the suite
#   ./test.sh --sanitize   the suite under AddressSanitizer and UndefinedBehaviorSanitizer
# Extra arguments after -- go to ctest (e.g. ./test.sh -- -R Heap).
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"

build=build
# CI lands nothing that warns.
werror=OFF
if [ "${CI:-}" = true ]; then werror=ON; fi
# Backtraces need no more than line tables, and test programs' own code needs no -O2:
# both settings roughly halve what a cold build costs. Test programs compile in batches of
# their files (unity builds), a third less again.
cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPGR_SANITIZE=OFF -DPGR_DEBUG_LEVEL=1
            -DPGR_TEST_OPTIMIZE=-O1 -DPGR_TEST_UNITY=ON -DPGR_WERROR=$werror)
usage() {
  cat <<'EOF'
usage: ./test.sh [--sanitize] [-- CTEST-ARGUMENTS...]
Installs what is missing (Debian packages, the en_US.UTF-8 locale), builds, and runs the
whole test suite.
  --sanitize   the suite under AddressSanitizer and UndefinedBehaviorSanitizer, built in
               build-sanitize
  -- ARGS      hands ARGS to ctest, e.g. ./test.sh -- -R Clipboard
  -h, --help   this text
EOF
}
ctest_args=()
# A test's own limit; the sanitizers make the slowest tests several times slower.
test_timeout=60
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --sanitize) build=build-sanitize; test_timeout=240
                cmake_args=(-DCMAKE_BUILD_TYPE=Debug -DPGR_SANITIZE=ON -DPGR_WERROR=$werror) ;;
    --) shift; ctest_args=("$@"); break ;;
    *) echo "unknown option: $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done

scripts/ensure-deps.sh

start=$(date +%s)
scripts/build.sh "$build" "${cmake_args[@]}"
built=$(date +%s)

# The benchmarks build while the suite runs: the suite does not need them, and its tests
# spend most of their time waiting; it yields the processor to them.
nice -n 10 scripts/build.sh "$build" --target benchmarks >"$build/benchmarks-build.log" 2>&1 &
bench_pid=$!

# Most tests wait on sockets, child processes and timers rather than compute: the whole
# suite uses the processor about an eighth of its tests' time. So twice as many run at once
# as there are cores, and never fewer than sixteen, which keeps two cores busy.
jobs=$(( $(nproc) * 2 ))
if [ "$jobs" -lt 16 ]; then jobs=16; fi
export LC_ALL=en_US.UTF-8
set +e
# The main pass is offscreen whatever the desktop running it says.
env -u QT_QPA_PLATFORM ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout "$test_timeout" "${ctest_args[@]}"
rc=$?
# Offscreen Qt paints only when asked; a real display paints on expose events. So the
# window layer's tests, the Guest program's and the control's end-to-end window cases
# (label "display") run a second time through Qt's xcb platform, each program on an X
# server of its own: the window tests move the one pointer a server has, so they run one
# after another there. Only for the whole suite, not for a selection given to ctest.
if [ "${#ctest_args[@]}" -eq 0 ]; then
  on_display() { xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb "$@"; }
  for program in src/platform/ui/pgr_platform_ui_tests src/products/winnt/guest/pgr_guest_tests src/lib/qfm/ui/pgr_qfm_ui_tests; do
    echo "On a display: $program"
    on_display "$build/$program" --gtest_brief=1 || rc=1
  done
  # The control's own windows: their pictures as a display paints them.
  echo "On a display: src/products/control/pgr_control_tests (pictures)"
  on_display "$build/src/products/control/pgr_control_tests" --gtest_brief=1 \
    --gtest_filter='ControlWindowPictures.*:PropertySheetPictures.*' || rc=1
  # The end-to-end window tests each get an X server of their own too: on a shared one, a
  # window another test opens takes the keyboard focus from the window being typed into.
  # Each search for a free server starts at a number of its own, so none race for one.
  echo "On a display: the end-to-end window tests (label \"display\"), a server each"
  ctest --test-dir "$build" -N -L display | sed -n 's/^ *Test *#\([0-9]*\):.*/\1/p' |
    awk '{ print NR, $1 }' |
    xargs -P "$jobs" -n 2 sh -c 'xvfb-run -a -n $((200 + $1)) -s "-screen 0 1280x1024x24" \
      env QT_QPA_PLATFORM=xcb ctest --test-dir "$0" -I "$2,$2" --output-on-failure --timeout 120' "$build" ||
    rc=1
fi
set -e
done_at=$(date +%s)
if ! wait "$bench_pid"; then
  tail -n 50 "$build/benchmarks-build.log"
  echo "The benchmarks did not build." >&2
  rc=1
fi
bench_at=$(date +%s)
echo "Build took $((built - start)) s, tests took $((done_at - built)) s, the benchmarks' build ended $((bench_at - done_at)) s after the tests."
exit $rc
