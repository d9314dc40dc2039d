#!/usr/bin/env bash
# ./dev package: every package of the library into build/packages/:
#   the Debian packages for amd64, arm64 and armel (dpkg-buildpackage with
#   debian/, cross-built for the ARM targets, without the tests), each with
#   its -dbgsym package;
#   the Windows SDK archives for win64 and win32 (CPack ZIP of the mingw-w64
#   builds of the win64 and win32 presets, which the windows stage tests,
#   with the MSVC import library).
# PACKAGE_TARGETS="amd64 win64" builds only those. With --setup it installs
# what it needs for them and stops.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

root=$PWD
out=$root/build/packages
work=$root/build/package-work
targets=${PACKAGE_TARGETS:-amd64 arm64 armel win64 win32}

declare -A cross=([arm64]=aarch64-linux-gnu [armel]=arm-linux-gnueabi)

needs=(cmake ninja-build g++ build-essential dpkg-dev debhelper)
[ "$(id -u)" -eq 0 ] || needs+=(fakeroot)
for t in $targets; do
    case "$t" in
    amd64) ;;
    arm64 | armel) needs+=("g++-${cross[$t]}" "binutils-${cross[$t]}" qemu-user) ;;
    win64) needs+=(mingw-w64 g++-mingw-w64-x86-64-posix llvm googletest) ;;
    win32) needs+=(mingw-w64 g++-mingw-w64-i686-posix llvm googletest) ;;
    *) echo "./dev package: no target '$t' (amd64 arm64 armel win64 win32)" >&2; exit 2 ;;
    esac
done
need_packages "${needs[@]}"
[ "${1:-}" != --setup ] || exit 0

rm -rf "$out"
mkdir -p "$out" "$work"

# deb ARCH: dpkg-buildpackage in a copy of the source tree, so that neither
# the tree nor its parent folder receives what it writes.
deb() {
    local arch=$1 dir=$work/deb-$1
    rm -rf "$dir"
    mkdir -p "$dir/marlit-platform"
    tar -C "$root" --exclude=./build --exclude=./.git --exclude=./.cache -cf - . |
        tar -C "$dir/marlit-platform" -xf -
    local options=(-b -us -uc -Pnocheck)
    [ "$arch" = "$(dpkg --print-architecture)" ] || options+=("-a$arch")
    [ "$(id -u)" -eq 0 ] || options+=(-rfakeroot)
    echo "--- Debian packages, $arch"
    if ! (cd "$dir/marlit-platform" &&
        DEB_BUILD_OPTIONS="nocheck parallel=$(jobs)" dpkg-buildpackage "${options[@]}" >"$dir/build.log" 2>&1); then
        tail -n 40 "$dir/build.log" >&2
        echo "./dev package: the $arch packages failed; the whole log is $dir/build.log" >&2
        exit 1
    fi
    mv "$dir"/*.deb "$out/"
}

# sdk NAME: the mingw-w64 build of the DLL (and whatever else it installs),
# packed with CPack as one ZIP archive. The build is the preset's, which the
# windows stage tests (build/win64, build/win32): after that stage there is
# nothing left to compile, and the archive holds the files that were tested.
sdk() {
    local name=$1 log=$work/$1.log
    echo "--- Windows SDK, $name"
    rm -rf "$root/build/$name/cpack"
    if ! { cmake --preset "$name" && cmake --build --preset "$name" -j "$(jobs)" &&
        (cd "$root/build/$name" && cpack -G ZIP -B "$root/build/$name/cpack"); } >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        echo "./dev package: the $name archive failed; the whole log is $log" >&2
        exit 1
    fi
    mv "$root/build/$name"/cpack/*.zip "$out/"
}

for t in $targets; do
    case "$t" in
    win*) sdk "$t" ;;
    *) deb "$t" ;;
    esac
done
echo "./dev package: $(find "$out" -maxdepth 1 -type f | wc -l) files in build/packages/:"
(cd "$out" && ls -1)
