#!/bin/sh
# Builds the Windows program on Debian 12, as root:
#   1. installs what is missing (mingw-w64, wine, nsis, Xvfb, Debian's Qt
#      for its host tools), adds a deb-src entry for Debian's own suites;
#   2. cross-builds Qt for Windows from Debian's qt6-base source package, once,
#      into a cache folder outside the checkout (TORVANE_QT_WIN_CACHE, by
#      default ~/.cache/torvane-qt-windows), keyed by Qt's Debian version, the
#      compiler's and the configure options; a cache folder without its ready
#      mark is built again (a build cut short goes on where it stopped);
#   3. builds torvane.exe and every test program against it (build/windows),
#      and runs the tests under wine;
#   4. packs build/torvane-<version>-windows-x64.zip and the NSIS installer
#      build/torvane-<version>-setup.exe;
#   5. tries the installer and the installed program on a desk under wine
#      (tools/windows/desk-check.sh).
#
#   sh tools/build-windows.sh            everything
#   sh tools/build-windows.sh --qt-only  only steps 1 and 2
#   sh tools/build-windows.sh --no-tests steps 1 to 4, the tests not run
#   sh tools/build-windows.sh --if-cached steps 3 and 4, where Qt for Windows is
#                                        already cached; else one line, and success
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
    sh tools/install-deps.sh dpkg-dev nsis xvfb xdotool xauth x11-utils fonts-wine zip unzip imagemagick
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

# The toolchain Qt is built with; its run time (libstdc++, libgcc, winpthread)
# goes beside Qt's DLLs, since they and everything built against them load it.
QT_TOOLCHAIN='set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)'

mingw_runtime() {
    gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
    echo "$gcc_dir/libstdc++-6.dll $gcc_dir/libgcc_s_seh-1.dll /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll"
}

qt_cache_dir() {
    qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
    compiler=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)
    key=$(printf '%s\n%s\n%s\n%s\n' "$qt_version" "$compiler" "$QT_FEATURES" "$QT_TOOLCHAIN" | sha256sum | cut -c1-12)
    base=${TORVANE_QT_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/torvane-qt-windows}
    echo "$base/qt-$(echo "$qt_version" | tr -c 'A-Za-z0-9.\n' '_')-$key"
}

build_qt() {
    QT_WIN=$(qt_cache_dir)
    if [ -f "$QT_WIN/.ready" ]; then
        log "Qt for Windows: cached in $QT_WIN"
        return 0
    fi
    # A build cut short (the machine stopped, the session ended) goes on where
    # it stopped: ninja redoes whatever it had not finished. Anything less
    # than a finished configure is made again from scratch.
    if [ -f "$QT_WIN/.configured" ] && [ -f "$QT_WIN/build/build.ninja" ]; then
        log "Qt for Windows: going on with the build in $QT_WIN"
    else
        log "Qt for Windows: building into $QT_WIN"
        add_deb_src
        rm -rf "$QT_WIN"
        mkdir -p "$QT_WIN/src"
        (cd "$QT_WIN/src" && apt-get source qt6-base)
        src=$(find "$QT_WIN/src" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)
        [ -n "$src" ] || { echo "apt-get source qt6-base gave no source folder" >&2; exit 1; }
        printf '%s\n' "$QT_TOOLCHAIN" > "$QT_WIN/mingw.cmake"
        # ccache, where there is one, makes a second build of the same source
        # (another cache folder, a cache removed) a matter of minutes.
        launcher=""
        if command -v ccache >/dev/null 2>&1; then
            launcher="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
        fi
        # shellcheck disable=SC2086
        cmake -S "$src" -B "$QT_WIN/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$QT_WIN/mingw.cmake" \
            -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
            -DCMAKE_INSTALL_PREFIX="$QT_WIN/inst" $QT_FEATURES $launcher
        touch "$QT_WIN/.configured"
    fi
    nice -n 10 ninja -C "$QT_WIN/build" -j "$jobs"
    cmake --install "$QT_WIN/build"
    cp $(mingw_runtime) "$QT_WIN/inst/bin/"
    # Qt's Italian translations are the same files on every platform.
    mkdir -p "$QT_WIN/inst/translations"
    cp /usr/share/qt6/translations/qtbase_it.qm /usr/share/qt6/translations/qt_it.qm "$QT_WIN/inst/translations/"
    # The build folder is large and never needed again.
    rm -rf "$QT_WIN/build" "$QT_WIN/src"
    touch "$QT_WIN/.ready"
}

# ---- 3. the program and its tests -------------------------------------------
BUILD=build/windows
version=$(sed -n 's/^project(Torvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

build_program() {
    # Qt's own wrapper finds Qt for Windows and chains to the project's
    # toolchain, which runs the tests under wine; the run time is Qt's, shared.
    "$QT_WIN/inst/bin/qt-cmake" -S . -B "$BUILD" -G Ninja \
        -DQT_CHAINLOAD_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" \
        -DTORVANE_MINGW_SHARED_RUNTIME=ON -DTORVANE_WINEPATH="$QT_WIN/inst/bin" \
        -DCMAKE_BUILD_TYPE=Release -DTORVANE_BUILD_BENCH=OFF
    cmake --build "$BUILD" -j "$jobs"
}

run_tests() {
    ctest --test-dir "$BUILD" --output-on-failure -j "$jobs"
}

# ---- 4. the zip and the installer -------------------------------------------
# The DLLs of Qt's folder that a binary imports, and theirs in turn; Windows'
# own DLLs are not in that folder and stay out.
dll_closure() {
    todo="$*"
    seen=""
    while [ -n "$todo" ]; do
        next=""
        for f in $todo; do
            for dll in $(x86_64-w64-mingw32-objdump -p "$f" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
                [ -f "$QT_WIN/inst/bin/$dll" ] || continue
                case " $seen " in *" $dll "*) continue ;; esac
                seen="$seen $dll"
                next="$next $QT_WIN/inst/bin/$dll"
            done
        done
        todo=$next
    done
    echo "$seen"
}

package() {
    name=torvane-$version-windows-x64
    stage=$BUILD/stage/$name
    rm -rf "$BUILD/stage"
    mkdir -p "$stage/plugins/platforms" "$stage/plugins/styles" "$stage/translations"
    cp "$BUILD/torvane.exe" "$stage/"
    x86_64-w64-mingw32-strip "$stage/torvane.exe"
    cp "$QT_WIN/inst/plugins/platforms/qwindows.dll" "$stage/plugins/platforms/"
    cp "$QT_WIN/inst/plugins/styles/qwindowsvistastyle.dll" "$stage/plugins/styles/"
    for dll in $(dll_closure "$stage/torvane.exe" "$stage"/plugins/*/*.dll); do
        cp "$QT_WIN/inst/bin/$dll" "$stage/"
    done
    cp "$QT_WIN/inst/translations/qtbase_it.qm" "$QT_WIN/inst/translations/qt_it.qm" "$stage/translations/"
    printf '[Paths]\r\nPrefix = .\r\nPlugins = plugins\r\nTranslations = translations\r\n' > "$stage/qt.conf"
    rm -f "build/$name.zip"
    (cd "$BUILD/stage" && zip -qr9 "$top/build/$name.zip" "$name")
    # The uninstaller removes exactly the files installed.
    (cd "$stage" && find . -type f | sed 's|^\./||; s|/|\\|g; s|^|Delete "$INSTDIR\\|; s|$|"|' &&
     find . -mindepth 1 -type d | sort -r | sed 's|^\./||; s|/|\\|g; s|^|RMDir "$INSTDIR\\|; s|$|"|') \
        > "$BUILD/stage/uninstall-list.nsh"
    makensis -V2 -DVERSION="$version" -DSTAGE="$top/$stage" -DSTAGE_LIST="$top/$BUILD/stage/uninstall-list.nsh" \
        -DOUTFILE="$top/build/torvane-$version-setup.exe" tools/windows/torvane.nsi
    log "build/$name.zip: $(du -k "build/$name.zip" | cut -f1) KiB"
    log "build/torvane-$version-setup.exe: $(du -k "build/torvane-$version-setup.exe" | cut -f1) KiB"
}

start=$(date +%s)
if [ "$mode" = "--if-cached" ]; then
    if ! dpkg-query -W qt6-base-dev g++-mingw-w64-x86-64-posix >/dev/null 2>&1 || [ ! -f "$(qt_cache_dir)/.ready" ]; then
        echo "Windows program not built: no Qt for Windows cached on this machine (sh tools/build-windows.sh makes it)"
        exit 0
    fi
fi
install_packages
build_qt
[ "$mode" = "--qt-only" ] && exit 0
build_program
[ "$mode" = "--no-tests" ] || run_tests
package
# The desk check needs a display of its own and a fresh wine prefix: it is the
# full command's last step, not the test command's.
if [ "$mode" = "all" ]; then
    # The Linux desk of the lock check.
    cmake --preset default >/dev/null
    cmake --build --preset default --target lock_probe
    sh tools/windows/desk-check.sh "build/torvane-$version-setup.exe" "$BUILD/lock_probe.exe" build/default/tools/lock_probe
fi
log "done in $(( $(date +%s) - start )) s"
