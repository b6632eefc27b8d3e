#!/usr/bin/env bash
# Installs what is missing, builds every variant and runs every test:
#   1. the Cortex-M4 cross build of the firmware library and its port, with
#      the port's tests on qemu, the checks of the linked firmware image and
#      the image's size,
#   2. the host build with gcc, warnings as errors, all tests and benchmarks,
#      and the test fixtures once more with CMake's default generator,
#   3. the clang build with address and undefined-behaviour sanitizers, all
#      tests again and each fuzz target for a bounded time,
#   4. the clang build with ThreadSanitizer of the test programs that run
#      threads or device processes (transports, engine, test device, the
#      simulated sensor, Parvane's and Montrel's cores, and the windows that
#      start devices and run a core's tick thread), and those tests again:
#      any report, in a test or in a device it starts, fails the run, but for
#      those wholly inside Qt's own threads (scripts/tsan-reports.py).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

# QEL_JOBS caps the parallel jobs on a shared machine.
jobs=${QEL_JOBS:-$(nproc)}
export QT_QPA_PLATFORM=offscreen

echo "== Cortex-M4 build"
cmake -S . -B build/arm -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/arm-none-eabi.cmake \
  -DCMAKE_BUILD_TYPE=MinSizeRel -DQEL_WERROR=ON
cmake --build build/arm -j "$jobs"
ctest --test-dir build/arm -j "$jobs" --output-on-failure
echo "Firmware image of the library with the ATSAM4E16E port:"
arm-none-eabi-size build/arm/lib/atsam4e16e/image/qel_sam4e_firmware.elf

echo "== Host build"
cmake -S . -B build/host -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_WERROR=ON
cmake --build build/host -j "$jobs"
ctest --test-dir build/host -j "$jobs" --output-on-failure
# A newcomer's plain build uses CMake's default generator: the HEX test
# fixtures' commands must run under it too, not only under Ninja.
echo "== Host fixtures with the default generator (Unix Makefiles)"
cmake -S . -B build/host-make -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_WERROR=ON
cmake --build build/host-make -j "$jobs" --target montrel_image_fixtures montrel_core_fixture
echo "Lumetra's window as its test drew it: build/host/app/lumetra/test/window/lumetra-window.png"
echo "Parvane's main dialog as its test drew it: build/host/app/parvane/window/test/parvane-main.png"

echo "== Sanitizer build"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQEL_SANITIZE=ON -DQEL_FUZZ=ON -DQEL_BENCHMARKS=OFF
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan -j "$jobs" --output-on-failure

echo "== ThreadSanitizer build of the threaded tests"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQEL_TSAN=ON -DQEL_BENCHMARKS=OFF
cmake --build build/tsan -j "$jobs" --target qel_threaded_tests
# Each process writes its reports to a file of its own here, so that a report
# of a device process, whose exit status a test may not see, fails the run too.
reports="$PWD/build/tsan/reports"
rm -rf "$reports" && mkdir -p "$reports"
status=0
TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 log_path=$reports/tsan" \
  ctest --test-dir build/tsan -L threads -j "$jobs" --output-on-failure || status=$?
# Qt is not built with the sanitizer: the window tests go on past a report,
# and the reports are sorted here.
if compgen -G "$reports/tsan.*" >/dev/null; then
  if ! scripts/tsan-reports.py "$reports"/tsan.*; then
    echo "ThreadSanitizer reports: $reports" >&2
    status=1
  fi
fi
exit "$status"
