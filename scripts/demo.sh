#!/usr/bin/env bash
# A remote-control session without a Windows Host: the control library, loaded by class id
# into a container window, calls the test Host on 127.0.0.1, answers its password login,
# shows the Host's screen and sends it keys and a click; then it ends the session.
# Prints the test Host's transcript and where the pictures of the control's window are.
#
#   scripts/demo.sh [BUILD_FOLDER]     (default: build; the three programs are built first)
#
# Set PGR_DEMO_NO_BUILD=1 to run a build folder's programs as they are.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" 2>/dev/null && pwd || echo "${1:-$root/build}")

programs=(pgr_control_window_e2e_tests pgr_testhost Sabrel)
if [ "${PGR_DEMO_NO_BUILD:-0}" != 1 ]; then
  "$root/scripts/ensure-deps.sh"
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build "$build" -j "$(nproc)" --target "${programs[@]}"
fi
test_program="$build/tests/testhost/pgr_control_window_e2e_tests"
if [ ! -x "$test_program" ] || [ ! -x "$build/tests/testhost/pgr_testhost" ]; then
  echo "$build holds no built control window test and test Host" >&2
  exit 1
fi

# The test keeps its private home (and the test Host's transcript in it) in this folder.
work=$(mktemp -d "${TMPDIR:-/tmp}/pgr-demo-XXXXXX")
case_name=Password
status=0
TMPDIR="$work" PGR_KEEP_TEST_HOME=1 LC_ALL=en_US.UTF-8 "$test_program" \
  --gtest_filter="LoginKinds/ControlWindowE2e.TheHostsScreenShowsAndTheUsersInputReachesIt/$case_name" \
  || status=$?

echo
echo "The test Host's transcript (one line per step of its script):"
for transcript in "$work"/pgr-test-*/testhost-*/transcript.txt; do
  [ -f "$transcript" ] && sed 's/^/  /' "$transcript"
done
echo
echo "The control's window as the container showed it, unscaled and stretched to 200 x 150:"
echo "  $build/screens/control_e2e_${case_name}.png"
echo "  $build/screens/control_e2e_${case_name}_scaled.png"
echo "The Host's own framebuffer, for comparison:"
echo "  $(ls "$work"/pgr-test-*/control-window-e2e/${case_name}.ppm 2>/dev/null || echo '(none)')"
echo "Everything else the run left (trace log, test Host home): $work"
exit $status
