# shellcheck shell=bash
# Sourced by scripts/portal-track.sh: the whole program on Plasma's Wayland
# sessions, headless, driven from outside as a user drives it, each step
# printed. Another Wayland client (weston-eventdemo, which logs every key it
# gets) has the focus while the keys are pressed; keys and clicks go through
# KWin's whole input path (testing/kwin/fake_key.c), windows are read and
# activated through KWin's scripting API (scripts/kwin-session.sh).
#
#   quillet_start_plasma6_wayland ROOT  Plasma 6.3's session from the chroot ROOT
#   kwin_session_run BUILD NAME CLIENT  the scenario on the session started last;
#                                       CLIENT wayland (native) or x11 (Xwayland)

# The names set here are read by the scripts that source this file.
# shellcheck disable=SC2034

# quillet_start_plasma6_wayland ROOT: Debian 13's Plasma 6.3 as its Wayland
# session runs it (scripts/stacks/plasma6.sh), in a mount namespace of
# its own (scripts/chroot-stack.sh) on the private bus; the services run with a
# clean environment and private HOME and XDG folders in the run's folder. The
# socket's path in KDE_WAYLAND_DISPLAY, logs in KDE_LOGS. KWin 6's scripting
# names are set for scripts/kwin-session.sh.
quillet_start_plasma6_wayland() {
    quillet_start_private_bus
    local root=$1 dir bus_socket
    dir=$(mktemp -d "$QUILLET_SCRATCH/plasma6-wayland.XXXXXX")
    KDE_PIDS=()
    KDE_STACK_DIR=$dir
    KDE_LOGS=$dir/logs
    KDE_XWAYLAND=
    mkdir -p "$dir/home/config/xdg-desktop-portal" "$dir/home/cache" "$dir/data" "$dir/logs"
    mkdir -m 700 "$dir/runtime"
    printf '[preferred]\ndefault=kde\n' >"$dir/home/config/xdg-desktop-portal/kde-portals.conf"
    bus_socket=$(sed -n 's/^unix:path=\([^,]*\).*/\1/p' <<<"$DBUS_SESSION_BUS_ADDRESS")
    [ -S "$bus_socket" ] || { echo "no private bus socket to share with the chroot" >&2; return 1; }
    KDE_WAYLAND_DISPLAY=$dir/runtime/quillet-kwin
    KWIN_WINDOW_LIST=windowList
    KWIN_ACTIVE_WINDOW=activeWindow
    # The 1.20 frontend registers no application id for a program it finds no
    # desktop entry for: the KDE backend names the component after the token.
    KWIN_TOOL_COMPONENT=token_quillet
    KWIN_X11_SOCKETS=$dir/tmp/.X11-unix
    quillet_start_chroot_stack "$root" "$dir" "$QUILLET_STACK_SCRIPTS/stacks/plasma6.sh" \
        --share "$(dirname "$bus_socket")" QUILLET_PLASMA6_MODE=wayland \
        QUILLET_KWIN_SOCKET=quillet-kwin \
        PATH=/usr/bin:/bin HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/config" \
        XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/home/cache" XDG_RUNTIME_DIR="$dir/runtime" \
        DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" XDG_CURRENT_DESKTOP=KDE \
        KWIN_XKB_DEFAULT_KEYMAP=1 XKB_DEFAULT_LAYOUT=us
}

# kwin_xwayland_display: the display of the KWin started last's Xwayland, in
# KDE_XWAYLAND. KWin 6 listens for it itself in KWIN_X11_SOCKETS (the
# chroot's /tmp/.X11-unix: clients outside reach its abstract twin) and starts
# Xwayland for the first client; KWin 5.27 (KDE_PIDS[0]) starts it at once.
# shellcheck disable=SC2317 # run through quillet_wait_for
kwin_xwayland_display() {
    if [ -n "$KWIN_X11_SOCKETS" ]; then
        local socket
        socket=$(compgen -G "$KWIN_X11_SOCKETS/X*" | head -n1) || return 1
        KDE_XWAYLAND=:${socket##*/X}
    else
        KDE_XWAYLAND=$(ps -o args= --ppid "${KDE_PIDS[0]}" |
            sed -n 's/^[^ ]*Xwayland \(:[0-9]*\) .*/\1/p' | head -n1)
    fi
    [ -n "$KDE_XWAYLAND" ]
}

# kwin_tool_keys_active true|false: whether KWin's kglobalaccel has the tool's
# shortcuts active.
# shellcheck disable=SC2317 # run through quillet_wait_for
kwin_tool_keys_active() {
    dbus-send --session --print-reply --dest=org.kde.kglobalaccel "/component/$KWIN_TOOL_COMPONENT" \
        org.kde.kglobalaccel.Component.isActive 2>/dev/null | grep -q "boolean $1"
}

# shellcheck disable=SC2317 # run through quillet_wait_for
kwin_no_prompt() {
    ! quillet_kwin_windows | grep -q '请输入'
}

# shellcheck disable=SC2317 # run through quillet_wait_for
kwin_process_gone() {
    ! kill -0 "$1" 2>/dev/null
}

# kwin_presses CODE: how many presses of the evdev key CODE the other window got.
kwin_presses() {
    grep -c "key: $1, .*state: pressed" "$KWIN_EVENTS" || true
}

# kwin_clipboard: the clipboard as the tool's own kind of client reads it.
# shellcheck disable=SC2317 # run through quillet_wait_for
kwin_clipboard() {
    if [ "$KWIN_CLIENT" = x11 ]; then
        DISPLAY=$KDE_XWAYLAND timeout 5 xclip -o -selection clipboard 2>/dev/null
    else
        WAYLAND_DISPLAY=$KDE_WAYLAND_DISPLAY timeout 5 wl-paste -n 2>/dev/null
    fi
}

# shellcheck disable=SC2317 # run through quillet_wait_for
kwin_clipboard_is() {
    [ "$(kwin_clipboard)" = "$1" ]
}

# kwin_line_is LINE: Generate, then select all in the output area and copy, as
# a user takes the line; the clipboard must then hold LINE.
kwin_line_is() {
    local generate output
    generate=$(quillet_kwin_place Morvane 58 215) &&
        output=$(quillet_kwin_place Morvane 415 88) || return 1
    # Ctrl (29) held for A (30) and C (46).
    quillet_fake_key "$generate" "$output" +29 30 46 -29 || return 1
    if ! quillet_wait_for "the line $1" 10 kwin_clipboard_is "$1"; then
        echo "the clipboard holds: $(kwin_clipboard)" >&2
        return 1
    fi
    echo "Generate gives $1"
}

# kwin_active PATTERN: activates the window whose caption matches, and
# whether it is then the active one (KWin may still be busy with a window
# that just took the focus: asked again until it is).
# shellcheck disable=SC2317 # run through quillet_wait_for
kwin_active() {
    quillet_kwin_activate "$1" && quillet_kwin_has_window "\\* $1"
}

# kwin_press_elsewhere CODE...: presses the keys while the other window is active.
kwin_press_elsewhere() {
    quillet_wait_for "the other window's focus" 10 kwin_active EventDemo || return 1
    quillet_fake_key "$@"
}

# kwin_answer TITLE CODE: types the key CODE and Return into the prompt TITLE,
# which must be the active window.
kwin_answer() {
    quillet_wait_for "the prompt $1" 10 quillet_kwin_has_window "\\* $1" || return 1
    quillet_fake_key "$2" 28
}

# kwin_session_run BUILD NAME CLIENT: the scenario on the KWin session started
# last (KDE_LOGS, KDE_WAYLAND_DISPLAY; KDE_XWAYLAND found for CLIENT x11).
# Returns 1 when a step failed.
kwin_session_run() {
    local build=$1 name=$2 started=$SECONDS tool tool_env code
    KWIN_LAUNCHER=
    KWIN_CLIENT=$3
    KWIN_EVENTS=$KDE_LOGS/eventdemo.log
    # A fake input device for the whole run, so that the seat has a pointer
    # before the clients come (testing/kwin/fake_key.c says why).
    quillet_spawn "$KDE_LOGS/fake-input.log" env WAYLAND_DISPLAY="$KDE_WAYLAND_DISPLAY" \
        "$QUILLET_FAKE_KEY" hold
    KDE_PIDS+=("$QUILLET_SPAWNED")
    quillet_spawn "$KWIN_EVENTS" env WAYLAND_DISPLAY="$KDE_WAYLAND_DISPLAY" \
        stdbuf -oL weston-eventdemo --log-key
    KDE_PIDS+=("$QUILLET_SPAWNED")
    quillet_wait_for "the other window" 15 quillet_kwin_has_window EventDemo || return 1

    if [ "$KWIN_CLIENT" = x11 ]; then
        quillet_wait_for "KWin's Xwayland" 15 kwin_xwayland_display || return 1
        tool_env=(env -u WAYLAND_DISPLAY -u QT_IM_MODULE DISPLAY="$KDE_XWAYLAND"
            QT_QPA_PLATFORM=xcb)
    else
        # Neither session has a decoration plugin: with Qt's own decoration
        # off, the window's frame is its contents, where the clicks go.
        tool_env=(env -u DISPLAY -u QT_IM_MODULE WAYLAND_DISPLAY="$KDE_WAYLAND_DISPLAY"
            QT_QPA_PLATFORM=wayland QT_WAYLAND_DISABLE_WINDOWDECORATION=1)
    fi
    tool_env+=(XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=KDE "$build/app/quillet")
    quillet_spawn "$KDE_LOGS/quillet.log" "${tool_env[@]}"
    tool=$QUILLET_SPAWNED
    KDE_PIDS+=("$tool")
    quillet_wait_for "the main window" 15 quillet_kwin_has_window Morvane || return 1
    quillet_wait_for "the keys held for the tool" 15 kwin_tool_keys_active true || return 1
    echo "$name: main window up ($KWIN_CLIENT client), F2, Insert and Delete held by KWin"

    # Started again while another window is active: the second start ends at
    # once with one line, one tool runs, and its window comes to the front.
    # A native Wayland window takes the focus only with the activation token
    # of a launcher the user just used: started bare, the second start says
    # the window stays behind, and it does; started by a launcher (a Wayland
    # client that asks KWin for a token on a key pressed in it), the window
    # comes to the front. Xwayland's windows come forward without a token.
    if [ "$KWIN_CLIENT" = wayland ]; then
        kwin_second_start "$name" bare "could not be brought to the front" \
            "${tool_env[@]}" || return 1
        # The second start answered once the tool had acted; KWin, asked
        # after that, still has the other window active.
        if ! quillet_kwin_has_window '\* EventDemo'; then
            echo "second start: the window left the front without a token: $(quillet_kwin_windows)" >&2
            return 1
        fi
        echo "second start without a token: the window stays behind, as said"
        kwin_second_start "$name" launcher "its window is brought to the front" \
            "$QUILLET_LAUNCHER" "${tool_env[@]}" || return 1
    else
        kwin_second_start "$name" bare "its window is brought to the front" \
            "${tool_env[@]}" || return 1
    fi
    if ! quillet_wait_for "the main window in front" 5 quillet_kwin_has_window '\* Morvane'; then
        echo "second start: the main window stays behind ($(quillet_kwin_windows | grep '^\* '))" >&2
        return 1
    fi
    echo "second start: the main window is in front"
    if [ -n "$KWIN_LAUNCHER" ]; then
        quillet_stop "$KWIN_LAUNCHER"
        KWIN_LAUNCHER=
    fi

    # F9 (held by nobody) then Insert, the other window active: F9 reaches it;
    # Insert opens the Add prompt. Prompts answered from the keyboard.
    kwin_press_elsewhere 67 110 || return 1
    kwin_answer 请输入Dictionary类型的键 30 && kwin_answer 请输入Dictionary类型的值 2 &&
        quillet_wait_for "the prompts' end" 10 kwin_no_prompt || return 1
    kwin_line_is 'zov={"a":"1"}' || return 1
    kwin_press_elsewhere 110 || return 1
    kwin_answer 请输入Dictionary类型的键 48 && kwin_answer 请输入Dictionary类型的值 3 &&
        quillet_wait_for "the prompts' end" 10 kwin_no_prompt || return 1
    kwin_line_is 'zov={"a":"1","b":"2"}' || return 1
    echo "Insert elsewhere, twice: two rows added"
    # F2 and Delete act on the selected row: the first, clicked.
    quillet_fake_key "$(quillet_kwin_place Morvane 60 47)" || return 1
    kwin_press_elsewhere 60 || return 1
    kwin_answer 请输入需要修改的Dictionary的键 46 && kwin_answer 请输入需要修改的Dictionary的值 4 &&
        quillet_wait_for "the prompts' end" 10 kwin_no_prompt || return 1
    kwin_line_is 'zov={"c":"3","b":"2"}' || return 1
    echo "F2 elsewhere: the first row modified"
    quillet_fake_key "$(quillet_kwin_place Morvane 60 47)" || return 1
    # Delete shows nothing, and the tool judges a press by who has the focus
    # when the desktop's message arrives: the other window keeps the focus
    # until Insert's prompt shows that the Delete before it has arrived too.
    kwin_press_elsewhere 111 110 67 || return 1
    kwin_answer 请输入Dictionary类型的键 32 && kwin_answer 请输入Dictionary类型的值 5 &&
        quillet_wait_for "the prompts' end" 10 kwin_no_prompt || return 1
    kwin_line_is 'zov={"b":"2","d":"4"}' || return 1
    echo "Delete elsewhere: the first row deleted"
    # The barrier: the second F9, pressed after every tool key, has arrived.
    quillet_wait_for "the second F9 in the other window" 10 test "$(kwin_presses 67)" -ge 2 ||
        return 1
    for code in 110 60 111; do
        if [ "$(kwin_presses "$code")" -ne 0 ]; then
            echo "the key $code reached the other window while the tool holds it" >&2
            return 1
        fi
    done
    echo "F9 reached the focused window twice; Insert, F2 and Delete never did"

    quillet_kwin_script quillet-close "workspace.$KWIN_WINDOW_LIST().forEach(function (c) {
        if (c.caption == 'Morvane') c.closeWindow(); });"
    quillet_wait_for "the tool's end" 10 kwin_process_gone "$tool" || return 1
    quillet_wait_for "the keys' release" 10 kwin_tool_keys_active false || return 1
    # Free again: each key reaches the focused window.
    kwin_press_elsewhere 110 60 111 || return 1
    for code in 110 60 111; do
        quillet_wait_for "the key $code in the other window" 10 \
            test "$(kwin_presses "$code")" -ge 1 || return 1
    done
    echo "closed: the keys are free, Insert, F2 and Delete reach the focused window"
    echo "$name run ($KWIN_CLIENT client): $((SECONDS - started)) s"
}

# kwin_second_start NAME HOW LINE COMMAND...: starts the tool again
# with COMMAND while another window is active (HOW: bare, or launcher: COMMAND
# is the launcher, whose window gets the focus and a key before it starts the
# tool); it must end at once, status 0, with LINE in its one line, and leave
# one main window.
kwin_second_start() {
    local name=$1 how=$2 line=$3 rc=0 second_log=$KDE_LOGS/second-start-$2.log launcher
    shift 3
    quillet_wait_for "the other window's focus" 10 kwin_active EventDemo || return 1
    if [ "$how" = launcher ]; then
        quillet_spawn "$second_log" env WAYLAND_DISPLAY="$KDE_WAYLAND_DISPLAY" "$@"
        launcher=$QUILLET_SPAWNED
        # The launcher's window takes the focus as a new window does; the key
        # pressed in it is the user's action its token stands for.
        quillet_wait_for "the launcher's focus" 10 quillet_kwin_has_window '\* Launcher' &&
            quillet_fake_key 42 || return 1
        # The launcher stays, its window too, until the window in front has
        # been checked (KWIN_LAUNCHER, stopped by kwin_session_run).
        quillet_wait_for "the second start's end" 15 grep -q '^launcher: the command ended' \
            "$second_log" || return 1
        rc=$(sed -n 's/^launcher: the command ended with //p' "$second_log")
        KWIN_LAUNCHER=$launcher
    else
        timeout 15 "$@" >"$second_log" 2>&1 || rc=$?
    fi
    if [ "$rc" -ne 0 ] || ! grep -q "already running" "$second_log" ||
        ! grep -qF "$line" "$second_log"; then
        echo "$name: the second start ($how) ended with $rc: $(cat "$second_log")" >&2
        return 1
    fi
    if [ "$(quillet_kwin_windows | grep -c 'Morvane')" -ne 1 ]; then
        echo "not one main window after the second start: $(quillet_kwin_windows)" >&2
        return 1
    fi
    echo "second start ($how): ended at once ($(grep -v '^launcher: ' "$second_log" | head -n1)), one main window"
}


# What the Plasma 6.3 chroot gets for its Wayland session: KWin, its plugins
# (kwin-common) and what they load, and Qt 6's Wayland plugin for the portal
# backend.
KDE6_WAYLAND_PACKAGES=(kwin-wayland kwin-common libei1 qt6-wayland)

# kwin_wayland_run BUILD NAME CLIENT START...: starts the session with the
# command START... and runs the scenario on it; the session's logs shown when
# a step fails.
kwin_wayland_run() {
    local build=$1 name=$2 client=$3 started=$SECONDS
    shift 3
    # KWin 5.27's scripting names; a session of another version sets its own.
    KWIN_WINDOW_LIST=clientList
    KWIN_ACTIVE_WINDOW=activeClient
    KWIN_TOOL_COMPONENT=quillet
    KWIN_X11_SOCKETS=
    local rc=0
    if "$@"; then
        echo "$name's Wayland session up in $((SECONDS - started)) s"
        kwin_session_run "$build" "$name" "$client" || rc=$?
    else
        rc=1
    fi
    [ "$rc" -eq 0 ] || tail -n 30 "${KDE_LOGS:-/dev/null}"/*.log >&2
    return "$rc"
}
