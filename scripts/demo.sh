#!/usr/bin/env bash
# The main job: builds everything and runs setup quietly against a fresh
# machine root, then shows what happened.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
build_dir=$(scripts/build.sh | tail -n 1)

demo=$(mktemp -d /tmp/velmora-demo.XXXXXX)
export VELMORA_MACHINE_ROOT="$demo/machine"
echo "== machine root: $VELMORA_MACHINE_ROOT"
cd "$demo"
set +e
"$OLDPWD/$build_dir/app/setup" /Q /DEBUG /EULA=Accept
code=$?
set -e
echo "== setup exit code: $code"
echo "== trace ($demo/setup_trace.log):"
cat "$demo/setup_trace.log"
