#!/usr/bin/env bash
# Installs what is missing, builds Hopvane and starts it with the arguments
# given: ./run.sh [OPTIONS] [URL]
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHOPVANE_TESTS=OFF >/dev/null
ninja -C build hopvane >/dev/null
exec build/app/hopvane "$@"
