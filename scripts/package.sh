#!/usr/bin/env bash
# Builds the Debian package (the programs, the .NET tool stand-in, the man
# pages, the authoring guide and the sample suite) into build/package/:
#   scripts/package.sh      ->  build/package/velmora-setup_<version>_amd64.deb
# Install it with: sudo apt-get install ./build/package/velmora-setup_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
build_dir=$(scripts/build.sh setup velmora-pack velmora-machine velmora-netfx-standin ctlpipe velmora_man_pages \
  velmora_doc velmora_sample_suite | tail -n 1)
(cd "$build_dir" && cpack --config CPackConfig.cmake >&2)
ls "$build_dir"/package/velmora-setup_*.deb
