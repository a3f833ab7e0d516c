# shellcheck shell=bash
# Sourced by scripts/portal-track.sh: windows, focus and keys in the headless
# KWin Wayland session that quillet_start_plasma5_wayland starts (KDE_LOGS,
# KDE_WAYLAND_DISPLAY). Windows are read and activated through KWin's scripting
# D-Bus API, whose print() lands in KWin's log;
# keys go through KWin's fake input protocol (testing/kwin/fake_key.c).
# KWin 6 renamed the scripting API's window list and active window
# (KWIN_WINDOW_LIST, KWIN_ACTIVE_WINDOW: set by scripts/plasma-wayland.sh).

# quillet_kwin_script NAME JS: runs JS once inside KWin, and returns once it
# ran. KWin reads and runs a loaded script later, and never when it is
# unloaded first: each script ends by printing a mark of its own, which is
# waited for in KWin's log before the script is unloaded.
quillet_kwin_script() {
    local name=$1-$BASHPID-$RANDOM$RANDOM rc=0
    local file=$KDE_LOGS/$name.js
    printf '%s\nprint("%s ran");\n' "$2" "$name" >"$file"
    dbus-send --session --print-reply --dest=org.kde.KWin /Scripting \
        org.kde.kwin.Scripting.loadScript "string:$file" "string:$name" >/dev/null &&
        dbus-send --session --print-reply --dest=org.kde.KWin /Scripting \
            org.kde.kwin.Scripting.start >/dev/null &&
        quillet_wait_for "KWin's run of the script $1" 10 \
            grep -qF "$name ran" "$KDE_LOGS/kwin.log" || rc=1
    dbus-send --session --print-reply --dest=org.kde.KWin /Scripting \
        org.kde.kwin.Scripting.unloadScript "string:$name" >/dev/null 2>&1 || true
    return "$rc"
}

# quillet_kwin_windows: the captions of KWin's windows, one a line, the active
# one marked with "* ".
quillet_kwin_windows() {
    # A tag of its own per query (queries run in subshells: no shared counter).
    local tag=quillet-windows-$BASHPID-$RANDOM$RANDOM
    quillet_kwin_query "$tag" "workspace.$KWIN_WINDOW_LIST().map(function (c) {
        return (c == workspace.$KWIN_ACTIVE_WINDOW ? '* ' : '') + c.caption; }).join('\\n')"
}

# quillet_kwin_query TAG JS_EXPRESSION: prints the expression's value, as
# KWin's script prints it into KWin's log.
quillet_kwin_query() {
    local tag=$1
    quillet_kwin_script "$tag" "print('$tag<' + ($2) + '>$tag');" || return 1
    # From the line that opens the answer to the one that closes it (the same
    # line for a one-line answer).
    awk -v first="$tag<" -v last=">$tag" 'index($0, first) { on = 1 }
        on { print } on && index($0, last) { exit }' "$KDE_LOGS/kwin.log" |
        sed "s/.*$tag<//; s/>$tag.*//"
}

# quillet_kwin_place CAPTION_PATTERN X Y: the screen place X,Y of the first
# window whose caption matches (a JavaScript regular expression), as
# "click:SX,SY" for quillet_fake_key. X,Y count from the window's contents
# (KWin 5.27 has no clientGeometry; with no decoration plugin there, a
# window's frame is its contents).
quillet_kwin_place() {
    local tag=quillet-place-$BASHPID-$RANDOM$RANDOM place
    place=$(quillet_kwin_query "$tag" "workspace.$KWIN_WINDOW_LIST().filter(function (c) {
        return /$1/.test(c.caption); }).map(function (c) {
        var contents = c.clientGeometry || c.frameGeometry;
        return 'click:' + Math.round(contents.x + $2) + ',' + Math.round(contents.y + $3);
    })[0]") || return 1
    [[ $place == click:* ]] || { echo "no window $1 to click in" >&2; return 1; }
    echo "$place"
}

# quillet_kwin_has_window PATTERN: whether a window's caption matches PATTERN
# (grep -E, anchored at the caption's start, after an optional "* ").
quillet_kwin_has_window() {
    quillet_kwin_windows | grep -qE "^(\* )?($1)"
}

# quillet_kwin_activate CAPTION_PATTERN: activates the first window whose caption
# matches (a JavaScript regular expression).
quillet_kwin_activate() {
    quillet_kwin_script quillet-activate "workspace.$KWIN_WINDOW_LIST().some(function (c) {
        if (!/$1/.test(c.caption)) return false; workspace.$KWIN_ACTIVE_WINDOW = c; return true; });"
}

# quillet_fake_key STEP...: presses and releases evdev key codes, or clicks,
# through KWin (the steps of testing/kwin/fake_key.c).
quillet_fake_key() {
    WAYLAND_DISPLAY=$KDE_WAYLAND_DISPLAY "$QUILLET_FAKE_KEY" "$@"
}

# quillet_build_fake_key: builds testing/kwin/fake_key.c (QUILLET_FAKE_KEY)
# and the launcher testing/kwin/launch_with_token.c (QUILLET_LAUNCHER) into
# the scratch folder, from the protocols Plasma's and Wayland's packages ship.
quillet_build_fake_key() {
    local dir=$QUILLET_SCRATCH/fake-key xml name
    mkdir -p "$dir"
    for xml in /usr/share/plasma-wayland-protocols/fake-input.xml \
        /usr/share/wayland-protocols/staging/xdg-activation/xdg-activation-v1.xml \
        /usr/share/wayland-protocols/stable/xdg-shell/xdg-shell.xml; do
        name=$(basename "$xml" .xml)
        wayland-scanner client-header "$xml" "$dir/$name-client-protocol.h" &&
            wayland-scanner private-code "$xml" "$dir/$name-protocol.c" || return 1
    done
    cc -O1 -Wall -Wextra -Werror -I"$dir" -o "$dir/fake_key" testing/kwin/fake_key.c \
        "$dir/fake-input-protocol.c" -lwayland-client &&
        cc -O1 -Wall -Wextra -Werror -I"$dir" -o "$dir/launch_with_token" \
            testing/kwin/launch_with_token.c "$dir/xdg-activation-v1-protocol.c" \
            "$dir/xdg-shell-protocol.c" -lwayland-client || return 1
    QUILLET_FAKE_KEY=$dir/fake_key
    # shellcheck disable=SC2034 # read by scripts/plasma-wayland.sh
    QUILLET_LAUNCHER=$dir/launch_with_token
}
