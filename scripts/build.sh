#!/usr/bin/env bash
# Configures and builds into build/ (or build-sanitize/ with --sanitize, the
# clang ASan + UBSan build with the fuzz targets).
#   scripts/build.sh [--sanitize] [TARGET...]   (no target: everything)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build
cmake_args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${1:-}" = "--sanitize" ]; then
  shift
  build_dir=build-sanitize
  cmake_args=(-G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON -DVELMORA_BENCH=OFF
              -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVELMORA_FUZZ=ON)
fi
targets=()
for target in "$@"; do targets+=(--target "$target"); done

cmake -S . -B "$build_dir" "${cmake_args[@]}" >&2
# Build output goes to standard error; standard output names the build folder.
cmake --build "$build_dir" -j "$(nproc)" "${targets[@]}" >&2
echo "$build_dir"
