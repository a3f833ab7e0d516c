# shellcheck shell=bash
# Sourced: a desktop stack run from a cached chroot (scripts/trixie-chroot.sh)
# in a mount namespace of its own. proc, sys, dev, the chroot's /tmp (the
# run's tmp/ folder) and the folders the stack shares with the machine (the
# run's folder itself, and whatever the caller names: the same path inside as
# outside, so paths and bus addresses agree) are mounted in the namespace only.
# The mounts therefore end with the stack's last process, also when the script
# that started it is killed (SIGKILL included): nothing is ever left mounted in
# the cached chroot.
#
# Every process of the stack carries QUILLET_STACK_RUN=<the run's folder> in
# its environment; that is how the stop finds any that outlived their parent.
#
# quillet_start_chroot_stack ROOT DIR SCRIPT [--share PATH]... [VAR=VALUE]...
#   Runs SCRIPT (a file of scripts/stacks/) with bash inside the chroot ROOT,
#   with a clean environment of QUILLET_STACK_RUN=DIR and the VAR=VALUE given,
#   and waits until it touches DIR/ready. DIR is the run's folder (made by the
#   caller); the script finds scripts/waiting.sh and scripts/stacks/inside.sh
#   (what every stack script begins with) beside itself in DIR, and writes its
#   services' output into DIR/logs. The stop is registered on the
#   cleanup stack (scripts/launchers.sh).
# quillet_stop_chroot_stack DIR: ends the stack of the run DIR now (a second
#   call does nothing).
# Sourced by scripts/launchers.sh, whose cleanup stack it uses.

QUILLET_STACK_SCRIPTS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

quillet_start_chroot_stack() {
    local root=$1 dir=$2 script=$3 shared=() vars=() path
    shift 3
    while [ $# -gt 0 ]; do
        if [ "$1" = --share ]; then
            shared+=("$2")
            shift 2
        else
            vars+=("$1")
            shift
        fi
    done
    mkdir -p "$dir/logs" "$dir/tmp"
    chmod 1777 "$dir/tmp"
    cp "$QUILLET_STACK_SCRIPTS/waiting.sh" "$QUILLET_STACK_SCRIPTS/stacks/inside.sh" "$script" "$dir/"
    # set -e: a mount that fails ends the stack before anything runs.
    local mounts
    mounts="set -e
mount -t proc proc $(printf %q "$root/proc")
mount -t sysfs sysfs $(printf %q "$root/sys")
mount --bind /dev $(printf %q "$root/dev")
mount -t tmpfs -o mode=1777 tmpfs $(printf %q "$root/dev/shm")
mount --bind $(printf %q "$dir/tmp") $(printf %q "$root/tmp")"
    # The shared folders' mount points are made under the chroot's /tmp (the
    # run's tmp/) when they lie there, as the run's own folders do.
    for path in "$dir" "${shared[@]}"; do
        mounts+="
mkdir -p $(printf %q "$root$path")
mount --bind $(printf %q "$path") $(printf %q "$root$path")"
    done
    mounts+="
exec chroot $(printf %q "$root") /usr/bin/env -i QUILLET_STACK_RUN=$(printf %q "$dir") \
$(printf '%q ' "${vars[@]}") /bin/bash $(printf %q "$dir/$(basename "$script")")"
    # The stack is told to end (TERM) when the shell that started it dies, even
    # by SIGKILL: its script then ends the services, and the namespace goes
    # with the last of them.
    QUILLET_STACK_RUN=$dir setpriv --pdeathsig TERM \
        unshare --mount --propagation private /bin/sh -c "$mounts" \
        >"$dir/logs/stack.log" 2>&1 &
    echo $! >"$dir/stack.pid"
    quillet_on_exit quillet_stop_chroot_stack "$dir"
    local leader=$! n=0
    until [ -e "$dir/ready" ]; do
        n=$((n + 1))
        if [ $n -gt 1200 ] || ! kill -0 "$leader" 2>/dev/null; then
            echo "the stack of $(basename "$script") did not come up; its logs:" >&2
            tail -n 20 "$dir"/logs/*.log >&2
            quillet_stop_chroot_stack "$dir"
            return 1
        fi
        sleep 0.05
    done
}

quillet_stop_chroot_stack() {
    local dir=$1 leader
    [ -f "$dir/stack.pid" ] || return 0
    leader=$(cat "$dir/stack.pid")
    rm -f "$dir/stack.pid"
    # The stack's script ends its services; whatever is left is ended too.
    kill "$leader" 2>/dev/null || true
    quillet_end_marked "QUILLET_STACK_RUN=$dir"
    wait "$leader" 2>/dev/null || true
}

# quillet_chroot_stack_namespace DIR: the mount namespace of the run DIR's
# stack (as /proc/PID/ns/mnt names it), while it runs.
quillet_chroot_stack_namespace() {
    readlink "/proc/$(cat "$1/stack.pid")/ns/mnt"
}

# quillet_namespace_pids NAMESPACE: the processes in that mount namespace.
quillet_namespace_pids() {
    local link
    for link in /proc/[0-9]*/ns/mnt; do
        [ "$(readlink "$link" 2>/dev/null)" != "$1" ] || echo "${link//[^0-9]/}"
    done
}
