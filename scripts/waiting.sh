# shellcheck shell=bash
# Sourced: the waits every script shares, on the machine and inside the
# desktop chroots (scripts/chroot-stack.sh copies this file into each run). It
# needs nothing beyond bash and dbus-send, which every stack has.

# quillet_wait_for WHAT SECONDS COMMAND...: polls COMMAND every 50 ms until it
# succeeds; says what did not come up when the time is over.
quillet_wait_for() {
    local what=$1 limit=$(($2 * 20)) n=0
    shift 2
    until "$@" >/dev/null 2>&1; do
        n=$((n + 1))
        if [ $n -gt $limit ]; then
            echo "$what did not come up" >&2
            return 1
        fi
        sleep 0.05
    done
}

# quillet_name_owned NAME: whether NAME has an owner on the session bus (a
# question that never starts a service).
quillet_name_owned() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}
