# Shared by ./dev and the test stages (scripts/stages/): install Debian packages only when missing.
# shellcheck shell=bash

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
APT_UPDATED=${APT_UPDATED:-}

jobs() { nproc 2>/dev/null || echo 2; }

# A fresh machine often runs its automatic updates at boot, and other work on
# the machine may be installing packages too: every apt-get and dpkg call
# waits for the package manager's locks, up to this many seconds in all.
PACKAGE_LOCK_TIMEOUT=${MARLIT_PACKAGE_LOCK_TIMEOUT:-900}
PACKAGE_LOCKS=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock
    /var/cache/apt/archives/lock)

# package_lock_holder: the process holding one of the package manager's lock
# files (an fcntl or flock lock, as /proc/locks lists them), or nothing.
package_lock_holder() {
    local f dev inode
    for f in "${PACKAGE_LOCKS[@]}"; do
        [ -e "$f" ] || continue
        read -r dev inode < <(stat -c '%d %i' "$f")
        # /proc/locks names a file MAJOR:MINOR:INODE, the device numbers in hex.
        awk -v id="$(printf '%02x:%02x:%s' $(((dev >> 8) & 0xfff)) \
            $(((dev & 0xff) | ((dev >> 12) & 0xfff00))) "$inode")" '
            { for (i = 2; i <= NF; i++) if ($i == id) { print $(i - 1); exit } }' /proc/locks
    done | head -n 1
}

# with_package_lock DEADLINE CMD...: run CMD once no process holds the locks,
# and again if it failed because one took them in the meantime; give up with
# a message naming the holder at DEADLINE (a value of $SECONDS).
with_package_lock() {
    local deadline=$1 holder said="" rc
    shift
    while :; do
        while holder=$(package_lock_holder) && [ -n "$holder" ]; do
            if [ "$SECONDS" -ge "$deadline" ]; then
                echo "error: the package manager is still locked by process $holder" \
                    "($(ps -o args= -p "$holder" 2>/dev/null || echo 'not visible here')) after" \
                    "${PACKAGE_LOCK_TIMEOUT}s; let it finish, or set MARLIT_PACKAGE_LOCK_TIMEOUT" \
                    "to wait longer" >&2
                return 1
            fi
            if [ -z "$said" ]; then
                echo "waiting up to ${PACKAGE_LOCK_TIMEOUT}s for the package manager, locked by" \
                    "process $holder ($(ps -o args= -p "$holder" 2>/dev/null || echo 'not visible here'))" >&2
                said=1
            fi
            sleep 2
        done
        rc=0
        "$@" || rc=$?
        [ "$rc" -ne 0 ] && [ -n "$(package_lock_holder)" ] && [ "$SECONDS" -lt "$deadline" ] || return "$rc"
    done
}

# apt_get ARGS...: apt-get within the lock time limit; apt-get itself waits
# for the dpkg lock for what is left of it.
apt_get() {
    local deadline=$((SECONDS + PACKAGE_LOCK_TIMEOUT))
    with_package_lock "$deadline" $SUDO env DEBIAN_FRONTEND=noninteractive apt-get \
        -o DPkg::Lock::Timeout="$PACKAGE_LOCK_TIMEOUT" "$@"
}

# need_arch ARCH: enable a multiarch architecture (armel, arm64, i386) once.
need_arch() {
    if ! dpkg --print-foreign-architectures | grep -qx "$1"; then
        with_package_lock $((SECONDS + PACKAGE_LOCK_TIMEOUT)) $SUDO dpkg --add-architecture "$1"
        APT_UPDATED=""
    fi
}

# need_packages PKG...: install the packages that are not installed yet.
need_packages() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing: ${missing[*]}"
    if [ -z "$APT_UPDATED" ]; then
        apt_get update -q
        APT_UPDATED=1
    fi
    apt_get install -y -q --no-install-recommends "${missing[@]}"
}

# run_preset NAME: configure, build and test one CMake preset.
run_preset() {
    cmake --preset "$1"
    cmake --build --preset "$1" -j "$(jobs)"
    ctest --preset "$1" -j "$(jobs)"
}
