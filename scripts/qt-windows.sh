#!/usr/bin/env bash
# Qt for Windows: qtbase built statically for x86_64-w64-mingw32 from Debian's
# qt6-base source package, the same version as the host's Qt, with Debian's
# patches and Debian's host tools (moc, rcc, uic). Only what the program and its
# tests need is built.
#
# The build takes about an hour on two cores, so its result is kept: installed
# to a fixed prefix (a static Qt is not relocatable) together with its key, a
# text that names every input: source and compiler versions, and the hashes of
# what this repository feeds the build (our source patch, the toolchain file,
# the option lists below). The prefix is reused while its key matches; editing
# any of those inputs means a new build.
#
# The prebuilt archive CI has (../shared/qt-windows) records a key of an
# older form, which named the source changes in words instead of hashing the
# inputs. scripts/qt-windows/prebuilt-inputs.txt records which inputs it was
# built from (their hashes); that archive, or a prefix unpacked from it, is
# accepted only while today's inputs hash to exactly those.
#
#   scripts/qt-windows.sh [ensure]     make sure the prefix holds a Qt with the
#                                      current key: reuse it, unpack the archive
#                                      named by QUILLET_QT_WINDOWS_ARCHIVE when its
#                                      recorded key matches, or build from source
#   scripts/qt-windows.sh key          print the key
#   scripts/qt-windows.sh plan         say what ensure would do, doing nothing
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

# Our source changes beyond Debian's (two compile faults of 6.4.2 with OpenGL
# and Direct2D off), the toolchain file Qt is built with, and the record of the
# inputs the prebuilt archive was built from.
QTW_PATCH=scripts/qt-windows/windows-plugin-features.patch
QTW_TOOLCHAIN=cmake/mingw-w64-compilers.cmake
QTW_PREBUILT_INPUTS=scripts/qt-windows/prebuilt-inputs.txt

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

qtw_sha256() {
    sha256sum | cut -d' ' -f1
}

# What the option lists make of the build: the configure command, the targets
# and the plugins.
qtw_options_text() {
    qtw_configure_command "<source>" "<build>" "<toolchain>"
    printf '%q ' "${QTW_CONFIGURE[@]}"
    echo
    echo "targets ${QTW_TARGETS}; plugins ${QTW_PLUGINS}"
}

# The hashes of the three inputs this repository feeds the build.
qtw_input_hashes() {
    echo "patch-sha256: $(qtw_sha256 <"$QTW_TOP/$QTW_PATCH")"
    echo "toolchain-sha256: $(qtw_sha256 <"$QTW_TOP/$QTW_TOOLCHAIN")"
    echo "options-sha256: $(qtw_options_text | qtw_sha256)"
}

# The part of the key that names versions and settings in words.
qtw_key_words() {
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
use: -DCMAKE_TOOLCHAIN_FILE=<prefix>/lib/cmake/Qt6/qt.toolchain.cmake -DQT_CHAINLOAD_TOOLCHAIN_FILE=<the project's mingw toolchain file>
EOF
}

# The key: one text naming every input; stored in the prefix as
# quillet-qt-key.txt and beside an archive as KEY.txt.
qtw_key() {
    qtw_key_words
    echo "inputs (${QTW_PATCH}, ${QTW_TOOLCHAIN}, the option lists of scripts/qt-windows.sh):"
    qtw_input_hashes | sed 's/^/  /'
}

# A recorded key stands for the current inputs when it is the current key, or
# when it is the prebuilt archive's older key (by its hash), today's inputs
# hash to what that archive was built from, and its words (versions, options)
# are today's.
qtw_key_accepted() {
    local recorded=$1 record=$QTW_TOP/$QTW_PREBUILT_INPUTS
    [ -n "$recorded" ] || return 1
    [ "$recorded" = "$(qtw_key)" ] && return 0
    [ -f "$record" ] || return 1
    local expected
    expected=$(sed -n 's/^recorded-key-sha256: //p' "$record")
    [ "$(printf '%s\n' "$recorded" | qtw_sha256)" = "$expected" ] || return 1
    [ "$(grep -E '^(patch|toolchain|options)-sha256: ' "$record")" = "$(qtw_input_hashes)" ] ||
        return 1
    [ "$(grep -v "^source changes beyond Debian's: " <<<"$recorded")" = "$(qtw_key_words)" ]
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
    patch -d "$dir" -p1 --quiet --forward <"$QTW_TOP/$QTW_PATCH"
    touch "$dir/.quillet-prepared"
    QTW_SOURCE_DIR=$dir
}

qtw_sudo() {
    if [ "$(id -u)" -ne 0 ]; then sudo "$@"; else "$@"; fi
}

qtw_prefix_matches() {
    [ -f "$QTW_PREFIX/quillet-qt-key.txt" ] && qtw_key_accepted "$(cat "$QTW_PREFIX/quillet-qt-key.txt")"
}

# An archive is used only when the key recorded inside it stands for the
# current inputs. With `plan`, says so and unpacks nothing.
qtw_try_archive() {
    local archive=${QUILLET_QT_WINDOWS_ARCHIVE:-} plan=${1:-}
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
    if ! qtw_key_accepted "$recorded"; then
        echo "qt-windows: $archive was built with other inputs; building instead:"
        diff <(echo "$recorded") <(qtw_key) | sed 's/^/    /' || true
        return 1
    fi
    if [ -n "$plan" ]; then
        echo "qt-windows: would unpack $archive to $QTW_PREFIX (its key stands for today's inputs)"
        return 0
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
    local plan=${1:-}
    if qtw_prefix_matches; then
        echo "qt-windows: $QTW_PREFIX is current"
        return
    fi
    if [ -d "$QTW_PREFIX" ]; then
        echo "qt-windows: $QTW_PREFIX holds a Qt with other inputs; it is replaced"
    fi
    qtw_try_archive "$plan" && return
    if [ -n "$plan" ]; then
        echo "qt-windows: would build Qt ${QTW_QT_VERSION} for Windows from source (about an hour)"
        return
    fi
    qtw_build
}

qtw_inputs
case ${1:-ensure} in
    ensure) qtw_ensure ;;
    plan) qtw_ensure plan ;;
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
    *) qtw_die "unknown command $1 (ensure, plan, key, prefix, archive-name, configure-command, archive, source)" ;;
esac
