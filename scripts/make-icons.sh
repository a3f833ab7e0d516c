#!/usr/bin/env bash
# Makes the program's icons from its one drawing,
# dist/icons/hicolor/scalable/apps/io.github.quillet.Quillet.svg:
#   - the PNG sizes of the hicolor theme (16 to 256 pixels) beside it, which the
#     package installs and the program carries as its window icon;
#   - app/quillet.ico, the Windows program's icon (16 to 256 pixels).
# The results are committed; run this after changing the drawing.
#
#   scripts/make-icons.sh           writes the icons
#   scripts/make-icons.sh --check   makes them in a temporary folder and fails
#                                   when a committed icon differs from its drawing
# Needs rsvg-convert (librsvg2-bin) and ImageMagick.
set -euo pipefail
cd "$(dirname "$0")/.."

readonly ID=io.github.quillet.Quillet
readonly SVG=dist/icons/hicolor/scalable/apps/$ID.svg
read -ra PNG_SIZES <dist/icons/sizes
readonly PNG_SIZES
readonly ICO_SIZES=(16 24 32 48 64 256)

check=false
[ "${1:-}" = "--check" ] && check=true

out=.
if $check; then
    source scripts/launchers.sh
    out=$(mktemp -d)
    quillet_on_exit rm -rf "$out"
fi

png() { echo "dist/icons/hicolor/${1}x${1}/apps/$ID.png"; }

for size in "${PNG_SIZES[@]}"; do
    mkdir -p "$(dirname "$out/$(png "$size")")"
    rsvg-convert -w "$size" -h "$size" "$SVG" -o "$out/$(png "$size")"
done
mkdir -p "$out/app"
ico_inputs=()
for size in "${ICO_SIZES[@]}"; do
    ico_inputs+=("$out/$(png "$size")")
done
# No time stamps in the file, so that making it again changes nothing.
convert "${ico_inputs[@]}" +set date:create +set date:modify "$out/app/quillet.ico"

$check || exit 0

# Compared by pixels, not bytes: another version of the tools may pack the
# same picture differently.
status=0
same() {
    local differing
    differing=$(compare -metric AE -fuzz 2% "$1" "$2" null: 2>&1) || true
    [ "$differing" = "0" ]
}
for size in "${PNG_SIZES[@]}"; do
    if ! same "$(png "$size")" "$out/$(png "$size")"; then
        echo "icons: $(png "$size") differs from $SVG (run scripts/make-icons.sh)" >&2
        status=1
    fi
done
frames=$(identify -format '%w\n' app/quillet.ico | tr '\n' ' ')
if [ "$frames" != "$(identify -format '%w\n' "$out/app/quillet.ico" | tr '\n' ' ')" ]; then
    echo "icons: app/quillet.ico has the sizes $frames, not ${ICO_SIZES[*]}" >&2
    status=1
else
    for i in "${!ICO_SIZES[@]}"; do
        if ! same "app/quillet.ico[$i]" "$out/app/quillet.ico[$i]"; then
            echo "icons: app/quillet.ico (${ICO_SIZES[$i]} pixels) differs from $SVG" >&2
            status=1
        fi
    done
fi
[ $status -eq 0 ] && echo "icons: every PNG and app/quillet.ico match $SVG"
exit $status
