#!/bin/sh
# Regenerates the README's pictures from the program's own windows.
set -eu
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default --target screenshots
mkdir -p docs
QT_QPA_PLATFORM=offscreen ./build/default/tools/screenshots docs
