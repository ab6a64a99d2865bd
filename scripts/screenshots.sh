#!/usr/bin/env bash
# Renders every page of the wizard to PNG files under Xvfb, for review:
# build/screenshots/NN_<page>.png (not committed).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
cmake --build build --target wizard_preview -j 2 >&2

out=build/screenshots
rm -rf "$out"
mkdir -p "$out"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" build/tests/wizard/wizard_preview "$out"
echo "screenshots: $out" >&2
