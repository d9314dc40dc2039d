# Shared by ./dev and the test stages (scripts/stages/): install Debian packages only when missing.
# shellcheck shell=bash

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
APT_UPDATED=${APT_UPDATED:-}

jobs() { nproc 2>/dev/null || echo 2; }

# need_arch ARCH: enable a multiarch architecture (armel, i386) once.
need_arch() {
    if ! dpkg --print-foreign-architectures | grep -qx "$1"; then
        $SUDO dpkg --add-architecture "$1"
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
        $SUDO apt-get update -q
        APT_UPDATED=1
    fi
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# run_preset NAME: configure, build and test one CMake preset.
run_preset() {
    cmake --preset "$1"
    cmake --build --preset "$1" -j "$(jobs)"
    ctest --preset "$1" -j "$(jobs)"
}
