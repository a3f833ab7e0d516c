#!/usr/bin/env bash
# Qt for Windows: qtbase built statically for x86_64-w64-mingw32 from Debian's
# qt6-base source package, the same version as the host's Qt, with Debian's
# patches and Debian's host tools (moc, rcc, uic). Only what the program and its
# tests need is built.
#
# The build takes about an hour on two cores, so its result is kept: installed
# to a fixed prefix (a static Qt is not relocatable) together with its key, a
# text that names every input (source version, compiler versions, options,
# our own source changes). The prefix is reused while its key matches.
#
#   scripts/qt-windows.sh [ensure]     make sure the prefix holds a Qt with the
#                                      current key: reuse it, unpack the archive
#                                      named by QUILLET_QT_WINDOWS_ARCHIVE when its
#                                      recorded key matches, or build from source
#   scripts/qt-windows.sh key          print the key
#   scripts/qt-windows.sh prefix       print the prefix
#   scripts/qt-windows.sh archive-name print the name an archive of the prefix has
#   scripts/qt-windows.sh configure-command   print the configure command line
#   scripts/qt-windows.sh archive FILE pack the prefix into FILE (to hand to CI)
#   scripts/qt-windows.sh source       fetch and prepare the source only
#
# Environment: QUILLET_QT_WINDOWS_ARCHIVE (a .tar.xz of the prefix, made by
# `archive`), QUILLET_QT_WINDOWS_WORK (where the source and the build tree go;
# default /var/tmp/quillet-qt-windows), QUILLET_QT_WINDOWS_JOBS (default: nproc).
set -euo pipefail
cd "$(dirname "$0")/.."
QTW_TOP=$PWD
source scripts/common.sh

QTW_SOURCE_PACKAGE=qt6-base
QTW_TRIPLET=x86_64-w64-mingw32
QTW_HOST_PATH=/usr
QTW_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
QTW_BUILD_TYPE=Release
QTW_WORK=${QUILLET_QT_WINDOWS_WORK:-/var/tmp/quillet-qt-windows}

# What is built: every library and plugin qtbase configures with the options
# below (the four modules, the plugins, and their internal helpers).
QTW_TARGETS="Core Gui Widgets Test"
QTW_PLUGINS="qwindows qminimal qwindowsvistastyle qico qgif"
# Switched off: the parts the program does not use, and tablet events, whose
# Windows code needs the wintab headers that Debian's source leaves out.
# examples, tests and benchmarks are QT_BUILD_* switches, the rest FEATURE_*.
QTW_OFF=(examples tests benchmarks pkg_config network sql dbus opengl vulkan direct2d printsupport
    concurrent xml tabletevent freetype jpeg zstd)
# Qt's bundled copies instead of the system's (there are no Windows builds of
# the system libraries here).
QTW_SYSTEM_OFF=(zlib pcre2 doubleconversion harfbuzz png textmarkdownreader)
QTW_ON=(testlib)
QTW_DEFAULTS="widgets, accessibility, harfbuzz (bundled), directwrite, gif, ico, png (bundled), pch"

# Our source changes beyond Debian's: two compile faults of 6.4.2 with OpenGL
# and Direct2D off. The Windows plugin keeps code for dynamic OpenGL and for
# the DirectWrite font database (which needs Direct2D) under conditions that
# forget the switched-off feature. Each change is a whole-line replacement at a
# given line; qtw_change_source checks that the line is what we expect.
QTW_CHANGES_TEXT='src/plugins/platforms/windows/qwindowswindow.cpp isSoftwareGl(): `#if QT_CONFIG(dynamicgl)` -> `#if QT_CONFIG(dynamicgl) && QT_CONFIG(opengl)`; src/plugins/platforms/windows/qwindowsintegration.cpp (include near line 16 and fontDatabase() near line 506): `#if QT_CONFIG(directwrite3)` -> `#if QT_CONFIG(directwrite3) && QT_CONFIG(direct2d)`'

qtw_die() {
    echo "qt-windows: $*" >&2
    exit 1
}

qtw_version_of() {
    dpkg-query -W -f='${Version}' "$1" 2>/dev/null || qtw_die "package $1 is not installed"
}

# The inputs, read from the installed packages: Qt for Windows is built from
# the same Debian source as the host's Qt, whose tools it uses.
qtw_inputs() {
    QTW_DEBIAN_VERSION=$(dpkg-query -W -f='${source:Version}' qt6-base-dev 2>/dev/null) ||
        qtw_die "qt6-base-dev is not installed"
    QTW_QT_VERSION=${QTW_DEBIAN_VERSION%%+*}
    QTW_QT_VERSION=${QTW_QT_VERSION%%-*}
    QTW_HOST_TOOLS_VERSION=$(qtw_version_of qt6-base-dev-tools)
    QTW_HOST_TOOLS_VERSION=${QTW_HOST_TOOLS_VERSION%%+*}
    QTW_GXX_VERSION=$(qtw_version_of g++-mingw-w64-x86-64-posix)
    QTW_MINGW_VERSION=$(qtw_version_of mingw-w64-x86-64-dev)
    QTW_NAME=qt-${QTW_QT_VERSION}-mingw-w64-static
    QTW_PREFIX=/opt/quillet/${QTW_NAME}
}

qtw_join() {
    local IFS=' '
    echo "$*"
}

# The key: one text naming every input; stored in the prefix as
# quillet-qt-key.txt and beside an archive as KEY.txt.
qtw_key() {
    local system
    system=$(
        IFS=,
        echo "${QTW_SYSTEM_OFF[*]}"
    )
    cat <<EOF
Qt for Windows, built for Quillet's Windows program and its tests
prefix: ${QTW_PREFIX} (not relocatable: unpack with \`tar -xJf ARCHIVE -C /\`)
source: Debian ${QTW_SOURCE_PACKAGE} ${QTW_DEBIAN_VERSION} (orig tarball + Debian's ${QTW_DEBIAN_PATCHES} patches, patch -p1)
compiler: g++-mingw-w64-x86-64-posix ${QTW_GXX_VERSION}, mingw-w64-x86-64-dev ${QTW_MINGW_VERSION} (${QTW_TRIPLET}-g++-posix)
host tools: Debian's Qt ${QTW_HOST_TOOLS_VERSION} (QT_HOST_PATH=${QTW_HOST_PATH}, QT_HOST_PATH_CMAKE_DIR=${QTW_HOST_PATH_CMAKE_DIR})
build: CMAKE_BUILD_TYPE=${QTW_BUILD_TYPE}, BUILD_SHARED_LIBS=OFF, targets ${QTW_TARGETS}, plugins ${QTW_PLUGINS}
options off: $(qtw_join "${QTW_OFF[@]}"), system_{${system}}
options on: $(qtw_join "${QTW_ON[@]}"); everything else at its default (${QTW_DEFAULTS})
source changes beyond Debian's: ${QTW_CHANGES_TEXT}
use: -DCMAKE_TOOLCHAIN_FILE=<prefix>/lib/cmake/Qt6/qt.toolchain.cmake -DQT_CHAINLOAD_TOOLCHAIN_FILE=<the project's mingw toolchain file>
EOF
}

# Debian's patches of that source version, all applied; their number is
# checked when the source is prepared, so it is part of the key without
# having to fetch the source to compute the key.
QTW_DEBIAN_PATCHES=11

qtw_configure_command() {
    local src=$1 build=$2 toolchain=$3 item
    QTW_CONFIGURE=(cmake -S "$src" -B "$build" -G Ninja
        -DCMAKE_TOOLCHAIN_FILE="$toolchain"
        -DCMAKE_BUILD_TYPE="$QTW_BUILD_TYPE"
        -DCMAKE_INSTALL_PREFIX="$QTW_PREFIX"
        -DBUILD_SHARED_LIBS=OFF
        -DQT_HOST_PATH="$QTW_HOST_PATH"
        -DQT_HOST_PATH_CMAKE_DIR="$QTW_HOST_PATH_CMAKE_DIR")
    for item in "${QTW_OFF[@]}"; do
        case $item in
            examples | tests | benchmarks) QTW_CONFIGURE+=("-DQT_BUILD_${item^^}=OFF") ;;
            *) QTW_CONFIGURE+=("-DFEATURE_${item}=OFF") ;;
        esac
    done
    for item in "${QTW_SYSTEM_OFF[@]}"; do
        QTW_CONFIGURE+=("-DFEATURE_system_${item}=OFF")
    done
    for item in "${QTW_ON[@]}"; do
        QTW_CONFIGURE+=("-DFEATURE_${item}=ON")
    done
}

# The toolchain file for building Qt itself: the project's mingw-w64 compilers,
# without the Wine emulator and static linking of cmake/mingw-w64.cmake, which
# only the project's own test programs need. Copied into the work folder, since
# the installed Qt remembers the path as its default chained toolchain.
qtw_write_toolchain() {
    cp "$QTW_TOP/cmake/mingw-w64-compilers.cmake" "$1"
}

# Replaces line LINE of FILE (searched from LINE-20 to LINE+20 when the
# source moved a little) that reads exactly OLD with NEW; fails when it is not
# found, so a new source version cannot silently build without the change.
qtw_replace_line() {
    local file=$1 near=$2 old=$3 new=$4
    python3 - "$file" "$near" "$old" "$new" <<'EOF'
import sys
path, near, old, new = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
lines = open(path, encoding="utf-8").read().split("\n")
for distance in range(0, 21):
    for index in (near - 1 - distance, near - 1 + distance):
        if 0 <= index < len(lines) and lines[index].strip() == old:
            lines[index] = lines[index].replace(old, new)
            open(path, "w", encoding="utf-8").write("\n".join(lines))
            sys.exit(0)
sys.exit(f"{path}: no line '{old}' near line {near}")
EOF
}

# The function that holds a line: the first `#if` after its signature.
qtw_line_after() {
    local file=$1 pattern=$2 old=$3
    awk -v pattern="$pattern" -v old="$old" '
        found == 0 && index($0, pattern) { found = 1 }
        found == 1 && $0 == old { print NR; exit }' "$file"
}

qtw_change_source() {
    local src=$1 window=src/plugins/platforms/windows/qwindowswindow.cpp
    local integration=src/plugins/platforms/windows/qwindowsintegration.cpp line
    line=$(qtw_line_after "$src/$window" "isSoftwareGl()" "#if QT_CONFIG(dynamicgl)")
    [ -n "$line" ] || qtw_die "$window: isSoftwareGl() has no '#if QT_CONFIG(dynamicgl)'"
    qtw_replace_line "$src/$window" "$line" \
        "#if QT_CONFIG(dynamicgl)" "#if QT_CONFIG(dynamicgl) && QT_CONFIG(opengl)"
    qtw_replace_line "$src/$integration" 16 \
        "#if QT_CONFIG(directwrite3)" "#if QT_CONFIG(directwrite3) && QT_CONFIG(direct2d)"
    qtw_replace_line "$src/$integration" 506 \
        "#if QT_CONFIG(directwrite3)" "#if QT_CONFIG(directwrite3) && QT_CONFIG(direct2d)"
}

# Debian's source through apt: a deb-src entry beside the machine's Debian
# entry, in a private sources list, so the machine's own lists stay as they are.
qtw_fetch_source() {
    local dir=${QTW_WORK}/src/${QTW_DEBIAN_VERSION}
    if [ -f "$dir/.quillet-prepared" ]; then
        QTW_SOURCE_DIR=$dir
        return
    fi
    local apt=${QTW_WORK}/apt
    mkdir -p "$apt/lists/partial" "$apt/download"
    local debian
    debian=$(grep -l 'deb.debian.org/debian$\|deb.debian.org/debian ' \
        /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null | head -n1) ||
        true
    [ -n "$debian" ] || qtw_die "no Debian entry in the apt sources to add deb-src beside"
    rm -f "$apt"/sources.*
    if [[ $debian == *.sources ]]; then
        sed 's/^Types: deb$/Types: deb deb-src/' "$debian" >"$apt/sources.sources"
    else
        grep '^deb ' "$debian" | sed 's/^deb /deb-src /' >"$apt/sources.list"
    fi
    local options=(-o Dir::Etc::sourcelist=/dev/null -o Dir::Etc::sourceparts="$apt"
        -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o APT::Sandbox::User=root)
    mkdir -p "$apt/cache/archives/partial"
    apt-get "${options[@]}" update -qq
    (cd "$apt/download" &&
        apt-get "${options[@]}" source --download-only "${QTW_SOURCE_PACKAGE}=${QTW_DEBIAN_VERSION}")

    local upstream=${QTW_DEBIAN_VERSION%-*}
    rm -rf "$dir"
    mkdir -p "$dir"
    tar -xf "$apt/download/${QTW_SOURCE_PACKAGE}_${upstream}.orig.tar.xz" -C "$dir" --strip-components=1
    tar -xf "$apt/download/${QTW_SOURCE_PACKAGE}_${QTW_DEBIAN_VERSION}.debian.tar.xz" -C "$dir"
    local patch count=0
    while read -r patch _; do
        [[ -z $patch || $patch == \#* ]] && continue
        patch -d "$dir" -p1 --quiet --forward <"$dir/debian/patches/$patch"
        count=$((count + 1))
    done <"$dir/debian/patches/series"
    [ "$count" -eq "$QTW_DEBIAN_PATCHES" ] ||
        qtw_die "Debian's source has $count patches, the key says $QTW_DEBIAN_PATCHES: update QTW_DEBIAN_PATCHES"
    qtw_change_source "$dir"
    touch "$dir/.quillet-prepared"
    QTW_SOURCE_DIR=$dir
}

qtw_sudo() {
    if [ "$(id -u)" -ne 0 ]; then sudo "$@"; else "$@"; fi
}

qtw_prefix_matches() {
    [ -f "$QTW_PREFIX/quillet-qt-key.txt" ] && [ "$(cat "$QTW_PREFIX/quillet-qt-key.txt")" = "$(qtw_key)" ]
}

# An archive is used only when the key recorded inside it is the current one.
qtw_try_archive() {
    local archive=${QUILLET_QT_WINDOWS_ARCHIVE:-}
    [ -n "$archive" ] || return 1
    if [ ! -f "$archive" ]; then
        echo "qt-windows: no archive at $archive; building instead"
        return 1
    fi
    # A checksum list beside the archive (as CI's copy has) is checked first.
    local sums
    sums=$(dirname "$archive")/SHA256SUMS
    if [ -f "$sums" ] && grep -q " $(basename "$archive")\$" "$sums"; then
        (cd "$(dirname "$archive")" && grep " $(basename "$archive")\$" SHA256SUMS | sha256sum -c --quiet -) ||
            qtw_die "$archive does not match its SHA256SUMS"
    fi
    local recorded
    recorded=$(tar -xJOf "$archive" "${QTW_PREFIX#/}/quillet-qt-key.txt" 2>/dev/null) || true
    if [ "$recorded" != "$(qtw_key)" ]; then
        echo "qt-windows: $archive was built with other inputs; building instead:"
        diff <(echo "$recorded") <(qtw_key) | sed 's/^/    /' || true
        return 1
    fi
    echo "qt-windows: unpacking $archive to $QTW_PREFIX"
    qtw_sudo rm -rf "$QTW_PREFIX"
    qtw_sudo tar -xJf "$archive" -C / "${QTW_PREFIX#/}"
    qtw_prefix_matches
}

qtw_build() {
    echo "qt-windows: building Qt ${QTW_QT_VERSION} for Windows from Debian's source into $QTW_PREFIX."
    echo "qt-windows: this takes about an hour on two cores, once; later runs reuse it."
    local started
    started=$(date +%s)
    quillet_install_missing "${QUILLET_QT_WINDOWS_PACKAGES[@]}"
    qtw_fetch_source
    local build=${QTW_WORK}/build-${QTW_NAME}
    rm -rf "$build"
    mkdir -p "$build"
    qtw_write_toolchain "$QTW_WORK/toolchain-mingw.cmake"
    qtw_configure_command "$QTW_SOURCE_DIR" "$build" "$QTW_WORK/toolchain-mingw.cmake"
    "${QTW_CONFIGURE[@]}"
    cmake --build "$build" --parallel "${QUILLET_QT_WINDOWS_JOBS:-$(nproc)}"
    qtw_sudo rm -rf "$QTW_PREFIX"
    qtw_sudo cmake --install "$build"
    qtw_key | qtw_sudo tee "$QTW_PREFIX/quillet-qt-key.txt" >/dev/null
    rm -rf "$build"
    echo "qt-windows: built in $((($(date +%s) - started) / 60)) min"
}

qtw_ensure() {
    if qtw_prefix_matches; then
        echo "qt-windows: $QTW_PREFIX is current"
        return
    fi
    if [ -d "$QTW_PREFIX" ]; then
        echo "qt-windows: $QTW_PREFIX holds a Qt with other inputs; it is replaced"
    fi
    qtw_try_archive || qtw_build
}

qtw_inputs
case ${1:-ensure} in
    ensure) qtw_ensure ;;
    key) qtw_key ;;
    prefix) echo "$QTW_PREFIX" ;;
    archive-name) echo "${QTW_NAME}.tar.xz" ;;
    configure-command)
        qtw_configure_command "<source>" "<build>" "<toolchain>"
        printf '%q ' "${QTW_CONFIGURE[@]}"
        echo
        ;;
    archive)
        [ -n "${2:-}" ] || qtw_die "usage: $0 archive FILE.tar.xz"
        qtw_prefix_matches || qtw_die "$QTW_PREFIX does not hold a Qt with the current key"
        tar -cJf "$2" -C / "${QTW_PREFIX#/}"
        qtw_key >"$(dirname "$2")/KEY.txt"
        ;;
    source)
        quillet_install_missing "${QUILLET_QT_WINDOWS_PACKAGES[@]}"
        qtw_fetch_source
        echo "$QTW_SOURCE_DIR"
        ;;
    *) qtw_die "unknown command $1 (ensure, key, prefix, archive-name, configure-command, archive, source)" ;;
esac
