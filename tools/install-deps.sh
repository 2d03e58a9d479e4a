#!/bin/sh
# Installs the Debian 12 packages that building, running, testing and
# benchmarking need, when they are missing. Run as root.
# The Windows build of the core and its tests (preset "windows-core") needs
# mingw-w64 (POSIX threads flavour), GoogleTest's sources and wine to run them.
# Further package names given as arguments are installed as well, when missing
# (tools/build-windows.sh adds what the Windows program's build needs).
set -eu
PACKAGES="cmake ninja-build g++ pkg-config qt6-base-dev qt6-translations-l10n libgl-dev
libgtest-dev libgmock-dev libbenchmark-dev ripgrep grep libfuse3-dev fuse3 fonts-dejavu-core
clang libclang-rt-14-dev
g++-mingw-w64-x86-64-posix googletest wine64 $*"
missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y --no-install-recommends $missing
fi
