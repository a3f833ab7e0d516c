#!/usr/bin/env bash
# Builds the Debian package the way a packager does and checks it as a
# distribution would:
#   - the icons match their drawing (scripts/make-icons.sh --check);
#   - the package, made by the standard sequence in build-pkg/:
#       cmake -S . -B build-pkg -DCMAKE_BUILD_TYPE=Release -DQUILLET_WERROR=ON
#       cmake --build build-pkg && (cd build-pkg && cpack -G DEB)
#   - desktop-file-validate, appstreamcli validate --no-net and
#     lintian --fail-on error,warning on the package's own files;
#   - the desktop entry, the metadata, the icons, the program and the changelog
#     agree on names and version;
#   - apt resolves the package's dependencies (apt-get install -s);
#   - the packaged program (dpkg-deb -x) starts on a private Xvfb and shows its
#     window, whose WM_CLASS class is the desktop entry's StartupWMClass and whose
#     icon is the installed one.
# Prints one line per check and a summary; exits non-zero when one failed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

readonly ID=io.github.quillet.Quillet
readonly BUILD=build-pkg

quillet_install_missing "${QUILLET_PACKAGES[@]}" "${QUILLET_PACKAGE_CHECK_PACKAGES[@]}"

passed=0
failed=0
pass() {
    echo "ok   $1"
    passed=$((passed + 1))
}
fail() {
    echo "FAIL $1" >&2
    failed=$((failed + 1))
}
# check NAME COMMAND...: runs the command, its output indented below the verdict.
check() {
    local name=$1 output line
    shift
    if output=$("$@" 2>&1); then
        pass "$name"
    else
        fail "$name"
    fi
    [ -z "$output" ] || while IFS= read -r line; do echo "     | $line"; done <<<"$output"
}

echo "== Package check: start $(date -u +%H:%M:%S) UTC =="
check "icons match their drawing" scripts/make-icons.sh --check

# The standard sequence, in its own folder. Makefiles build one file at a time
# unless told otherwise.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
mkdir -p "$BUILD"
rm -f "$BUILD"/quillet_*.deb
if ! { cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DQUILLET_WERROR=ON >/dev/null &&
    cmake --build "$BUILD" && (cd "$BUILD" && cpack -G DEB); } >"$BUILD/package-build.log" 2>&1; then
    tail -n 40 "$BUILD/package-build.log" >&2
    fail "Release build with warnings as errors and cpack -G DEB (log: $BUILD/package-build.log)"
    echo "package-check: $passed passed, $failed failed"
    exit 1
fi
debs=("$BUILD"/quillet_*_*.deb)
deb=${debs[0]}
pass "Release build with warnings as errors; cpack -G DEB made $(basename "$deb")"
echo "     | $(stat -c %s "$deb") bytes; Installed-Size: $(dpkg-deb -f "$deb" Installed-Size) KiB"
echo "     | Depends: $(dpkg-deb -f "$deb" Depends)"

quillet_scratch
root=$(mktemp -d "$QUILLET_SCRATCH/package-root.XXXXXX")
dpkg-deb -x "$deb" "$root"

# Files under /usr only, the program stripped and hardened.
check "files under /usr only" bash -c "! dpkg-deb -c '$deb' | awk '{print \$6}' | grep -v '^\./usr/\|^\./$'"
check "program stripped, PIE, full RELRO" bash -c "
    file '$root/usr/bin/quillet' | grep -q 'pie executable.*, stripped' &&
    readelf -lW '$root/usr/bin/quillet' | grep -q GNU_RELRO &&
    readelf -dW '$root/usr/bin/quillet' | grep -q 'FLAGS.*BIND_NOW'"

desktop=$root/usr/share/applications/$ID.desktop
metainfo=$root/usr/share/metainfo/$ID.metainfo.xml
check "desktop-file-validate $(basename "$desktop")" desktop-file-validate "$desktop"
check "appstreamcli validate --no-net $(basename "$metainfo")" \
    appstreamcli validate --no-net "$metainfo"
# lintian warns when run as root and still checks; that note is not a finding.
check "lintian --fail-on error,warning $(basename "$deb")" \
    bash -c "lintian --fail-on error,warning --display-info '$deb' 2>&1 |
             grep -v 'running with root privileges is not recommended'; exit \${PIPESTATUS[0]}"

# The names the desktop matches up, read from the package's own files.
entry() { sed -n "s/^$1=//p" "$desktop" | head -n1; }
exec_name=$(entry Exec | awk '{print $1}')
icon=$(entry Icon)
wm_class=$(entry StartupWMClass)
agree() {
    local problems=()
    [ -x "$root/usr/bin/$exec_name" ] || problems+=("Exec=$exec_name is not /usr/bin/$exec_name")
    [ "$icon" = "$ID" ] || problems+=("Icon=$icon is not the id $ID")
    for size in "${icon_sizes[@]}"; do
        local png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png
        if [ ! -f "$png" ]; then
            problems+=("no ${size}x${size} icon $icon.png")
        elif [ "$(identify -format '%wx%h' "$png")" != "${size}x${size}" ]; then
            problems+=("$png is $(identify -format '%wx%h' "$png"), not ${size}x${size}")
        fi
    done
    [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] ||
        problems+=("no scalable icon $icon.svg")
    grep -q "<id>$ID</id>" "$metainfo" || problems+=("the metadata's id is not $ID")
    grep -q "<launchable type=\"desktop-id\">$ID.desktop</launchable>" "$metainfo" ||
        problems+=("the metadata does not launch $ID.desktop")
    grep -q "<binary>$exec_name</binary>" "$metainfo" ||
        problems+=("the metadata does not provide the binary $exec_name")
    local version release changelog
    version=$(dpkg-deb -f "$deb" Version)
    release=$(grep -o '<release version="[^"]*"' "$metainfo" | head -n1 | cut -d'"' -f2)
    changelog=$(zcat "$root/usr/share/doc/quillet/changelog.gz" | head -n1 | sed 's/.*(\(.*\)).*/\1/')
    [ "$release" = "$version" ] || problems+=("the metadata's latest release $release is not $version")
    [ "$changelog" = "$version" ] || problems+=("the changelog's latest entry $changelog is not $version")
    [ -f "$root/usr/share/doc/quillet/copyright" ] || problems+=("no copyright file")
    [ -f "$root/usr/share/man/man1/$exec_name.1.gz" ] || problems+=("no manual page $exec_name.1")
    printf '%s\n' "${problems[@]}"
    [ ${#problems[@]} -eq 0 ]
}
read -ra icon_sizes <dist/icons/sizes
check "desktop entry, metadata, icons, program and changelog agree (Exec=$exec_name, Icon=$icon)" agree

check "apt-get install -s resolves the dependencies" bash -c "
    out=\$(apt-get install -s '$PWD/$deb' 2>&1) || { echo \"\$out\"; exit 1; }
    grep -E '^(Inst|Conf) ' <<<\"\$out\" | grep -v '^Conf' | sed 's/^/would install: /'
    grep -q '^Inst quillet ' <<<\"\$out\" || { echo \"\$out\"; exit 1; }"

# The packaged program on the private Xvfb (test.sh's, or one of its own).
quillet_start_xvfb
quillet_spawn "$BUILD/packaged-program.log" "$root/usr/bin/quillet"
program_pid=$QUILLET_SPAWNED
window=""
for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name '^Morvane$' 2>/dev/null | head -n1) || true
    [ -n "$window" ] && break
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$window" ]; then
    fail "the packaged program shows its window"
    sed 's/^/     | /' "$BUILD/packaged-program.log" >&2
else
    pass "the packaged program shows its window ($window)"
    class=$(xprop -id "$window" WM_CLASS | sed -n 's/.*= "[^"]*", "\([^"]*\)"$/\1/p')
    check "window's WM_CLASS class \"$class\" is StartupWMClass=$wm_class" test "$class" = "$wm_class"
    check "window's icon is the installed icon, in every size" \
        python3 scripts/window-icon-check.py "$window" "$root/usr/share/icons/hicolor" "$icon" \
        "${icon_sizes[@]}"
    mkdir -p "$BUILD/screenshots"
    import -window "$window" "$BUILD/screenshots/packaged-window.png" 2>/dev/null || true
fi

# On Wayland the desktop matches windows to entries by the application id, which
# Qt takes from the desktop file name; WAYLAND_DEBUG shows what the program sends.
wayland_app_id() {
    local socket=quillet-pkg-$$ log=$BUILD/packaged-program-wayland.log app_id=""
    quillet_start_weston "$socket" || return 1
    env -u DISPLAY QT_QPA_PLATFORM=wayland WAYLAND_DEBUG=1 "$root/usr/bin/quillet" >"$log" 2>&1 &
    local pid=$!
    for _ in $(seq 100); do
        app_id=$(sed -n 's/.*xdg_toplevel@[0-9]*\.set_app_id("\([^"]*\)").*/\1/p' "$log" | head -n1)
        [ -n "$app_id" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "set_app_id(\"$app_id\")"
    [ "$app_id" = "$ID" ]
}
check "on Wayland the window's application id is the desktop entry's id $ID" wayland_app_id

echo "== Package check: end $(date -u +%H:%M:%S) UTC =="
echo "package-check: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
