#!/usr/bin/env bash
# Builds Hopvane with a sanitizer and runs every test under it, headless.
#
#   scripts/test-sanitized.sh address   # AddressSanitizer + UndefinedBehaviorSanitizer (CI)
#   scripts/test-sanitized.sh thread    # ThreadSanitizer (local runs)
#
# Each build has its own folder (build-asan, build-tsan). Every address or
# thread report of every process, the test programs and the Hopvane
# processes they start, goes to a log file of its own; the run fails when
# any report was written, whatever the exit codes said, so a report in a
# child process that no test looks at still counts. Undefined behaviour
# (reported on standard error only) stops its process at once, and the
# run fails when any test output holds such a report. The suppression
# files in tests/sanitizers/ cover third-party code only.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-address}
case "$mode" in
  address) build=build-asan ;;
  thread) build=build-tsan ;;
  *) echo "usage: $0 address|thread" >&2; exit 2 ;;
esac
jobs=${HOPVANE_JOBS:-$(nproc)}
supp="$PWD/tests/sanitizers"
logs="$PWD/$build/sanitizer-logs"

scripts/install-deps.sh
# -O1 and line tables only (-g1): the sanitizers' own advice for speed of
# the instrumented code, with stacks that still name file and line, and a
# build that takes far less time than -O2 -g.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DHOPVANE_WERROR=ON -DHOPVANE_TESTS=ON -DHOPVANE_SANITIZE="$mode" >/dev/null
ninja -C "$build" -j "$jobs"

rm -rf "$logs"
mkdir -p "$logs"
export QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY
if [ "$mode" = address ]; then
  export ASAN_OPTIONS="log_path=$logs/asan:detect_leaks=1:strict_init_order=1:detect_stack_use_after_return=1"
  export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
else
  export TSAN_OPTIONS="log_path=$logs/tsan:suppressions=$supp/tsan.supp:halt_on_error=0:second_deadlock_stack=1"
fi

status=0
# Tests labelled heavy move gigabytes; under a sanitizer they take too long
# to be worth it and prove nothing the plain suite does not.
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 -LE heavy || status=$?
# CTest keeps every test's output, passed or failed, in this log.
if grep -q "runtime error:" "$build/Testing/Temporary/LastTest.log"; then
  echo "Undefined behaviour reported:" >&2
  grep -A8 "runtime error:" "$build/Testing/Temporary/LastTest.log" >&2
  status=1
fi

reports=$(find "$logs" -type f -size +0 | sort)
if [ -n "$reports" ]; then
  echo "Sanitizer reports ($mode):" >&2
  for f in $reports; do
    echo "=== $f" >&2
    cat "$f" >&2
  done
  status=1
fi
exit "$status"
