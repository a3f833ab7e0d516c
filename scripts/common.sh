# shellcheck shell=bash
# Shared by run.sh and test.sh: installs what is missing and builds.
# Sourced, not run; expects to be called from the repository's top folder.
# The package lists are read by the scripts that source this file.
# shellcheck disable=SC2034

# Debian packages that building and running the program needs (run.sh).
QUILLET_PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    libxcb1-dev libxcb-xkb-dev libxcb-xinput-dev x11proto-dev libsystemd-dev fonts-wqy-microhei
)

# Debian packages that the tests and the benchmarks need on top of those (test.sh).
QUILLET_TEST_PACKAGES=(
    python3 googletest libgtest-dev libgmock-dev libbenchmark-dev
    libxcb-keysyms1-dev libxcb-xtest0-dev libx11-dev libxtst-dev
    xvfb xauth x11-utils x11-xserver-utils xdotool xclip imagemagick clang-format-14 shellcheck
    dbus-daemon libglib2.0-bin at-spi2-core python3-pyatspi
)

# The package check (scripts/package-check.sh): the Debian package tools and
# validators, rsvg-convert, which makes the icons (scripts/make-icons.sh), and
# an X server and a headless Wayland compositor to start the packaged program on.
QUILLET_PACKAGE_CHECK_PACKAGES=(
    dpkg-dev lintian desktop-file-utils appstream librsvg2-bin imagemagick file
    python3 xvfb xauth x11-utils xdotool weston qt6-wayland
)

# The Wine track (scripts/wine-track.sh): the Windows cross compiler, Wine,
# the clipboard reader of the program's test, and makensis for the installer.
QUILLET_WINE_PACKAGES=(
    g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev googletest wine wine64 xvfb xauth xdotool
    xclip nsis python3
)

# Qt for Windows, built from Debian's source when no current build or archive
# is there (scripts/qt-windows.sh): the host's Qt tools and the cross compiler.
QUILLET_QT_WINDOWS_PACKAGES=(
    cmake ninja-build python3 perl patch xz-utils qt6-base-dev qt6-base-dev-tools
    g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
)

# The portal track (scripts/portal-track.sh): sd-bus, a private bus, the stand-in
# portal, Debian's portal frontend, a headless Wayland compositor and Qt's
# Wayland plugin; Plasma 5.27's portal backend and global shortcut daemon with
# its X11 plugin (the real KDE stack of Debian 12); Plasma 5.27's Wayland
# session (KWin, Qt 5's Wayland plugin for the portal backend, what the key
# driver testing/kwin/fake_key.c and the launcher testing/kwin/launch_with_token.c
# are built from, Xwayland for X11 clients and a Wayland clipboard reader);
# debootstrap for the Debian 13 chroot of the real
# desktop stacks.
QUILLET_PORTAL_PACKAGES=(
    libsystemd-dev dbus-daemon dbus-bin libglib2.0-bin python3-dbus python3-gi
    xdg-desktop-portal weston qt6-wayland
    xdg-desktop-portal-kde libkf5globalaccel-bin libkf5globalaccelprivate5 debootstrap
    kwin-wayland qtwayland5 plasma-wayland-protocols libwayland-dev wayland-protocols gcc xwayland
    wl-clipboard
)

# Installs the packages that are not installed yet; no apt-get call when none is missing.
quillet_install_missing() {
    local missing=() pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# quillet_build DIR [cmake options...] [--target TARGET...]: configure once, then
# build incrementally (only the targets named after --target, when given).
quillet_build() {
    local dir=$1 options=() targets=()
    shift
    while [ $# -gt 0 ] && [ "$1" != "--target" ]; do
        options+=("$1")
        shift
    done
    [ $# -gt 0 ] && shift && targets=(--target "$@")
    cmake -S . -B "$dir" -G Ninja "${options[@]}" >/dev/null
    cmake --build "$dir" "${targets[@]}"
}

# The shared pieces (Xvfb, the private bus, weston, the portals) and the
# cleanup stack that stops them.
source scripts/launchers.sh
