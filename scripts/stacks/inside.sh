# shellcheck shell=bash
# Sourced first by every stack script of this folder, inside its chroot
# (scripts/chroot-stack.sh copies it into the run's folder): d is the run's
# folder; every service started in the background is ended when the script
# ends, and a TERM or an interrupt ends the script; up WHAT COMMAND... waits
# up to 30 s for COMMAND to succeed and ends the stack when it does not.
set -u
d=$QUILLET_STACK_RUN
# shellcheck source=scripts/waiting.sh
source "$d/waiting.sh"
trap 'kill $(jobs -p) 2>/dev/null; wait' EXIT
trap 'exit 0' TERM INT
up() {
    quillet_wait_for "$1" 30 "${@:2}" || exit 1
}
