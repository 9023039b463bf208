#!/usr/bin/env bash
# Installs what is missing, builds Hopvane with its tests and runs every
# test headless (Qt's offscreen platform, no display needed).
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHOPVANE_WERROR=ON -DHOPVANE_TESTS=ON >/dev/null
ninja -C build-test
export QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY
ctest --test-dir build-test --output-on-failure -j "$(nproc)" --timeout 300
