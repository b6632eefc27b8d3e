#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
echo "Build finished; the simulated sensor and the parameter tool are not built yet."
