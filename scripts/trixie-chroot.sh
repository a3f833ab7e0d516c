# shellcheck shell=bash
# Sourced: Debian chroots that hold the real desktop portal stacks the portal
# track runs against (Debian 13: Plasma 6.3, GNOME 48; the next Debian, sid:
# Plasma 6.7, GNOME 51). Each is made once per machine under
# $QUILLET_CHROOT_CACHE and reused while its stamp (the package list) is
# unchanged: one minbase debootstrap per suite shared by the chroots of that
# suite, then each stack's packages installed into a copy of it.
#
# quillet_debian_chroot SUITE NAME PACKAGES...: makes sure the chroot NAME of
# the Debian suite SUITE exists with PACKAGES installed
# (--no-install-recommends) and prints its path.
# quillet_trixie_chroot NAME PACKAGES...: the same for Debian 13.

QUILLET_CHROOT_CACHE=${QUILLET_CHROOT_CACHE:-/var/cache/quillet}

# The Debian mirror this machine's apt uses, so the chroot comes from the same place.
quillet_debian_mirror() {
    local uri
    uri=$(grep -h -m1 -E '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null |
        grep -v security | head -n1 | awk '{print $2}')
    if [ -z "$uri" ]; then
        uri=$(grep -h -m1 -E '^deb ' /etc/apt/sources.list 2>/dev/null | grep -v security |
            awk '{print $2}')
    fi
    echo "${uri:-http://deb.debian.org/debian}"
}

quillet_debian_base() {
    local suite=$1 base=$QUILLET_CHROOT_CACHE/$1-base mirror
    if [ -f "$base/.quillet-stamp" ]; then
        echo "$base"
        return 0
    fi
    mirror=$(quillet_debian_mirror)
    echo "Making a Debian $suite chroot once for this machine (about 2 minutes): $base" >&2
    rm -rf "$base.tmp"
    mkdir -p "$QUILLET_CHROOT_CACHE"
    debootstrap --variant=minbase "$suite" "$base.tmp" "$mirror" >"$QUILLET_CHROOT_CACHE/$suite-base.log" 2>&1 || {
        echo "debootstrap failed; see $QUILLET_CHROOT_CACHE/$suite-base.log" >&2
        return 1
    }
    # Services must never start inside the chroot while packages install.
    printf '#!/bin/sh\nexit 101\n' >"$base.tmp/usr/sbin/policy-rc.d"
    chmod 755 "$base.tmp/usr/sbin/policy-rc.d"
    # The archive's unstable suite may be served past its Release file's
    # Valid-Until date; apt would then refuse every package list.
    echo 'Acquire::Check-Valid-Until "false";' >"$base.tmp/etc/apt/apt.conf.d/99quillet-valid-until"
    echo "minbase $mirror" >"$base.tmp/.quillet-stamp"
    mv "$base.tmp" "$base"
    echo "$base"
}

quillet_trixie_chroot() {
    quillet_debian_chroot trixie "$@"
}

quillet_debian_chroot() {
    local suite=$1 name=$2 root base stamp
    shift 2
    root=$QUILLET_CHROOT_CACHE/$name
    stamp="packages: $*"
    if [ -f "$root/.quillet-stamp" ] && [ "$(cat "$root/.quillet-stamp")" = "$stamp" ]; then
        echo "$root"
        return 0
    fi
    quillet_require_no_mounts "$root" || return 1
    base=$(quillet_debian_base "$suite") || return 1
    echo "Installing into the chroot $name (once for this machine): $*" >&2
    rm -rf "$root" "$root.tmp"
    cp -a "$base" "$root.tmp"
    rm -f "$root.tmp/.quillet-stamp"
    if ! quillet_chroot_install "$root.tmp" "$QUILLET_CHROOT_CACHE/$name.log" "$@"; then
        echo "installing into the chroot $name failed; see $QUILLET_CHROOT_CACHE/$name.log" >&2
        return 1
    fi
    echo "$stamp" >"$root.tmp/.quillet-stamp"
    mv "$root.tmp" "$root"
    echo "$root"
}

# A chroot is replaced only while nothing is mounted inside it.
quillet_require_no_mounts() {
    if [ -d "$1" ] && grep -q " $1/" /proc/mounts; then
        echo "$1 still has mounts inside; unmount them first" >&2
        return 1
    fi
}

# quillet_trixie_chroot_add ROOT PACKAGES...: installs PACKAGES into the chroot
# ROOT made by quillet_trixie_chroot, once per machine (a stamp of its own,
# .quillet-stamp-added, which goes with the chroot when it is made anew).
# Installing only adds files, so stacks that run from ROOT meanwhile are not
# disturbed; an install cut short is done again next time.
quillet_trixie_chroot_add() {
    local root=$1 stamp
    shift
    stamp="added: $*"
    if [ -f "$root/.quillet-stamp-added" ] && [ "$(cat "$root/.quillet-stamp-added")" = "$stamp" ]; then
        return 0
    fi
    local name started=$SECONDS before
    name=$(basename "$root")
    before=$(du -sm "$root" | cut -f1)
    echo "Adding to the chroot $name (once for this machine): $*" >&2
    rm -f "$root/.quillet-stamp-added"
    if ! quillet_chroot_install "$root" "$QUILLET_CHROOT_CACHE/$name-added.log" "$@"; then
        echo "adding to the chroot $name failed; see $QUILLET_CHROOT_CACHE/$name-added.log" >&2
        return 1
    fi
    echo "$stamp" >"$root/.quillet-stamp-added"
    echo "added to $name in $((SECONDS - started)) s: +$(($(du -sm "$root" | cut -f1) - before)) MB" >&2
}

# quillet_chroot_install ROOT LOG PACKAGES...: installs PACKAGES into the chroot
# ROOT (--no-install-recommends), apt's output into LOG.
quillet_chroot_install() {
    local root=$1 log=$2
    shift 2
    # Some packages' scripts need /proc (unstable's gvfs-common fails without
    # it): mounted in a mount namespace of the install's own, so nothing is
    # left mounted in the chroot, whatever happens.
    # shellcheck disable=SC2016 # expanded by the inner shell
    unshare --mount --propagation private /bin/sh -c '
        root=$1
        shift
        mount -t proc proc "$root/proc" &&
            chroot "$root" apt-get update -qq &&
            DEBIAN_FRONTEND=noninteractive chroot "$root" apt-get install -y -qq \
                --no-install-recommends "$@" &&
            chroot "$root" apt-get clean' _ "$root" "$@" >"$log" 2>&1
}
