#!/bin/sh
# Builds the Windows program on Debian 12, as root:
#   1. installs what is missing (mingw-w64, wine, nsis, Xvfb, Debian's Qt
#      for its host tools), adds a deb-src entry for Debian's own suites;
#   2. cross-builds Qt for Windows from Debian's qt6-base source package, once,
#      into a cache folder outside the checkout (TORVANE_QT_WIN_CACHE, by
#      default ~/.cache/torvane-qt-windows), keyed by Qt's Debian version and
#      the configure options; a cache folder without its ready mark is built
#      again from scratch;
#   3. builds torvane.exe and every test program against it (build/windows),
#      and runs the tests under wine;
#   4. packs build/torvane-<version>-windows-x64.zip and the NSIS installer
#      build/torvane-<version>-setup.exe.
#
#   sh tools/build-windows.sh            everything
#   sh tools/build-windows.sh --qt-only  only steps 1 and 2
#   sh tools/build-windows.sh --no-tests steps 1, 2, 3 without running the tests, and 4
#
# The Qt build is some 1,100 steps; it runs at low priority, so the machine
# stays usable meanwhile.
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)

mode=${1:-all}
jobs=${TORVANE_JOBS:-$(nproc)}

log() { printf '== %s\n' "$*"; }

# ---- 1. packages ------------------------------------------------------------
install_packages() {
    sh tools/install-deps.sh
    packages="dpkg-dev nsis xvfb xdotool xauth x11-utils fonts-wine zip unzip imagemagick"
    missing=""
    for p in $packages; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
    done
    if [ -n "$missing" ]; then
        export DEBIAN_FRONTEND=noninteractive
        apt-get update
        apt-get install -y --no-install-recommends $missing
    fi
}

# Debian's sources come from the same suites as its binaries: a deb-src twin of
# every "Types: deb" stanza that has none.
add_deb_src() {
    if grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ || grep -qs '^deb-src' /etc/apt/sources.list; then
        return 0
    fi
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        sed 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb-src/' "$f" > "/etc/apt/sources.list.d/torvane-src-$(basename "$f")"
    done
    if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^deb[[:space:]]/deb-src /p' /etc/apt/sources.list > /etc/apt/sources.list.d/torvane-src.list
    fi
    apt-get update
}

# ---- 2. Qt for Windows ------------------------------------------------------
QT_FEATURES="-DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_opengl=ON -DFEATURE_dbus=OFF
-DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_tabletevent=OFF
-DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
-DFEATURE_system_freetype=OFF -DFEATURE_system_jpeg=OFF -DFEATURE_system_doubleconversion=OFF
-DBUILD_SHARED_LIBS=ON -DCMAKE_BUILD_TYPE=Release -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF"

qt_cache_dir() {
    qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
    key=$(printf '%s\n%s\n%s\n' "$qt_version" "$QT_FEATURES" "$(cat cmake/mingw-w64-x86_64.cmake)" | sha256sum | cut -c1-12)
    base=${TORVANE_QT_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/torvane-qt-windows}
    echo "$base/qt-$(echo "$qt_version" | tr -c 'A-Za-z0-9.\n' '_')-$key"
}

build_qt() {
    QT_WIN=$(qt_cache_dir)
    if [ -f "$QT_WIN/.ready" ]; then
        log "Qt for Windows: cached in $QT_WIN"
        return 0
    fi
    log "Qt for Windows: building into $QT_WIN"
    add_deb_src
    rm -rf "$QT_WIN"
    mkdir -p "$QT_WIN/src"
    (cd "$QT_WIN/src" && apt-get source qt6-base)
    src=$(find "$QT_WIN/src" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)
    [ -n "$src" ] || { echo "apt-get source qt6-base gave no source folder" >&2; exit 1; }
    # The compilers of Windows, the rest of Qt's host from Debian's Qt.
    cat > "$QT_WIN/mingw.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
    # shellcheck disable=SC2086
    cmake -S "$src" -B "$QT_WIN/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$QT_WIN/mingw.cmake" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DCMAKE_INSTALL_PREFIX="$QT_WIN/inst" $QT_FEATURES
    nice -n 15 ninja -C "$QT_WIN/build" -j "$jobs"
    cmake --install "$QT_WIN/build"
    # The build folder is large and never needed again; the source stays for reference.
    rm -rf "$QT_WIN/build"
    touch "$QT_WIN/.ready"
}

install_packages
build_qt
[ "$mode" = "--qt-only" ] && exit 0
