#!/bin/sh
# Makes the wine prefix of a build folder, once: the first wineboot of a fresh
# prefix takes a while, so ctest runs this as the setup of every test that runs
# under wine, not before each. A prefix left half-made by an interrupted run
# (no ready mark) is made again from scratch.
#   sh cmake/wine-prefix.sh LOADER PREFIX
set -eu
loader=$1
prefix=$2
mark="$prefix/.torvane-ready"
[ -f "$mark" ] && exit 0

rm -rf "$prefix"
mkdir -p "$prefix"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=" DISPLAY= WAYLAND_DISPLAY= LC_ALL=C.UTF-8
"$loader" wineboot --init
# wineboot returns before the programs it started are done: wait for them.
dir=$(dirname "$loader")
for server in "$dir/wineserver64" "$dir/wineserver"; do
    if [ -x "$server" ]; then
        "$server" -w
        break
    fi
done
[ -f "$prefix/system.reg" ] || { echo "wine did not make its prefix in $prefix" >&2; exit 1; }
touch "$mark"
