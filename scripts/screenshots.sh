#!/usr/bin/env bash
# Renders every page of the wizard under Xvfb to PNG files, for review (not
# committed):
#   build/screenshots/NN_<page>.png      every page, English, 1280 x 800
#   build/screenshots/de/NN_<page>.png   every page in German (/LOCALE=1031)
#   build/screenshots/scale/<screen>_x<factor>/NN_<page>.png
#       the start, products, progress and completion pages on screens of
#       1024 x 768, 1280 x 800 and 1920 x 1080 at scale factors 1, 1.25, 1.5
#       and 2, each a picture of the whole screen
# With --docs the README's pictures in docs/images are made anew from them.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
cmake --build build --target wizard_preview wizard_translations -j 2 >&2

out=build/screenshots
preview=build/tests/wizard/wizard_preview
rm -rf "$out"
mkdir -p "$out"
on_screen() {
  local screen=$1
  shift
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 ${screen}x24" "$@"
}
on_screen 1280x800 "$preview" "$out"
on_screen 1280x800 "$preview" "$out/de" --locale 1031 --translation build/wizard/wizard_de.qm
for screen in 1024x768 1280x800 1920x1080; do
  for factor in 1 1.25 1.5 2; do
    QT_SCALE_FACTOR=$factor on_screen "$screen" "$preview" "$out/scale/${screen}_x${factor}" \
      --only start,products,progress_download,complete --screen
  done
done
if [ "${1:-}" = "--docs" ]; then
  cp "$out"/[0-9][0-9]_products.png docs/images/wizard-products.png
  cp "$out"/[0-9][0-9]_progress_download.png docs/images/wizard-progress.png
  echo "docs/images: wizard-products.png, wizard-progress.png" >&2
fi
echo "screenshots: $out" >&2
