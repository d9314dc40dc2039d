#!/usr/bin/env bash
# The packages, as their users meet them. First the README's steps: install
# into a temporary prefix, build a C consumer (pkg-config) and a C++ consumer
# (find_package) against it, use the installed tool. Then ./dev package, and
# what it made: lintian on every Debian package (no error, no warning); the
# amd64 packages installed, used right away, consumed and purged, then the
# previous build installed, its conffile edited, upgraded to this build with
# the edit kept, removed (the edit still kept) and purged; the ABI checked
# against the baseline; the arm64 and armel packages unpacked and run under
# qemu; each Windows SDK archive unpacked and consumed under Wine, by a MinGW
# project through find_package and by an MSVC-style link (lld-link) through
# marlit_platform.lib.
# The stage runs in a private copy of the machine (scripts/private-root.sh):
# the packages it installs and purges there, and its edits of /etc, never
# reach the machine's own, whatever it has installed; only build/ is shared.
# What it needs is installed on the machine first, as for every stage.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/common.sh

if [ -z "${MARLIT_PRIVATE_ROOT:-}" ]; then
    need_packages cmake ninja-build g++ gcc libgtest-dev pkg-config abigail-tools dpkg-dev file lintian \
        unzip qemu-user clang lld llvm
    need_arch i386
    need_packages mingw-w64 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64
    # Without it, the win32 consumers are skipped below, and the output says so.
    need_packages wine32:i386 || true
    bash scripts/package.sh --setup
    # --setup: only that (scripts/check-machine-state.sh starts so).
    [ "${1:-}" != --setup ] || exit 0
    mkdir -p build
    MARLIT_PRIVATE_ROOT=1 exec scripts/private-root.sh build bash "$0" "$@"
fi
# What follows installs and purges packages: never on the machine itself.
if [ "$(findmnt -n -o SOURCE /)" != marlit-private-root ]; then
    echo "package: not in the private copy of the machine (scripts/private-root.sh); stopping" >&2
    exit 1
fi

root=$PWD
work=$(mktemp -d)
packages=$root/build/packages
cleanup() {
    if [ -n "${WINEPREFIX:-}" ]; then wineserver -k >/dev/null 2>&1 || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package: $*" >&2; exit 1; }

echo "--- the README's steps: ./dev demo, install into a prefix, link, use the tool"
./dev demo >/dev/null
prefix=$work/prefix
cmake --install build/default --prefix "$prefix" >/dev/null
libdir=$prefix/lib
soname=$(objdump -p "$libdir/libmarlit_platform.so.3" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = libmarlit_platform.so.3 ] || fail "SONAME is '$soname'"
[ "$(readlink "$libdir/libmarlit_platform.so")" = libmarlit_platform.so.3 ]
sample=$prefix/share/marlit/registry.reg
[ -f "$sample" ] || fail "no sample registry at $sample"
export MARLIT_REGISTRY=$sample

export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion marlit-platform)" = 3.4.0 ] || fail "pkg-config version is not 3.4.0"
# shellcheck disable=SC2046 # the flags are words
gcc -std=c99 -Wall -Wextra -pedantic -Werror tests/package/consumer.c -o "$work/c-consumer" \
    $(pkg-config --cflags --libs marlit-platform)
LD_LIBRARY_PATH=$(pkg-config --variable=libdir marlit-platform) "$work/c-consumer"
gcc tests/package/consumer.c -I"$prefix/include" -L"$libdir" -lmarlit_platform \
    -Wl,-rpath,"$libdir" -o "$work/c-consumer-plain"
"$work/c-consumer-plain"
unset PKG_CONFIG_PATH

# cpp_consumer NAME PREFIX: the C++ consumer, finding the package by NAME.
cpp_consumer() {
    rm -rf "$work/cpp"
    cmake -S tests/package/cpp -B "$work/cpp" -G Ninja -DMARLIT_PACKAGE="$1" ${2:+-DCMAKE_PREFIX_PATH="$2"} >/dev/null
    cmake --build "$work/cpp" >/dev/null
    "$work/cpp/consumer"
}
for name in marlit-platform marlit_platform; do cpp_consumer "$name" "$prefix"; done

# Outputs are captured first: grep -q stops reading early, which pipefail reports.
exports=$("$prefix/bin/marlit" exports)
[ "$(wc -l <<<"$exports")" -eq 76 ]
demo=$("$prefix/bin/marlit" demo)
grep -qF "$sample" <<<"$demo"
export MARLIT_REGISTRY=$work/home/marlit.reg
mkdir -p "$work/home"
"$prefix/bin/marlit" reg set LOG_LEVEL debug
"$prefix/bin/marlit" reg set DATA_DIR /srv/quorlane
[ "$("$prefix/bin/marlit" getenv LOG_LEVEL)" = debug ]
list=$("$prefix/bin/marlit" reg list)
grep -q '^DATA_DIR .*"/srv/quorlane"$' <<<"$list"
"$prefix/bin/marlit" reg check
unset MARLIT_REGISTRY

echo "--- marlit trace from the prefix, and from a copy of it elsewhere"
# traced_getenv TOOL VALUE: the tool finds its trace module from its own path.
traced_getenv() {
    "$1" trace --only getenv -o "$work/trace.txt" -- "$1" getenv LOG_LEVEL >/dev/null
    grep -qF "getenv(\"LOG_LEVEL\") = \"$2\"" "$work/trace.txt" ||
        fail "$1 trace: no getenv line in: $(cat "$work/trace.txt")"
}
MARLIT_REGISTRY=$work/home/marlit.reg traced_getenv "$prefix/bin/marlit" debug
cp -a "$prefix" "$work/moved"
MARLIT_REGISTRY=$work/home/marlit.reg traced_getenv "$work/moved/bin/marlit" debug

echo "--- ./dev package"
./dev package

echo "--- lintian"
lint=$(lintian --display-info --pedantic --tag-display-limit 0 "$packages"/*.deb 2>&1 | grep -v 'running with root privileges' || true)
# shellcheck disable=SC2001 # every line indented
[ -z "$lint" ] || sed 's/^/  /' <<<"$lint"
if grep -Eq '^[EW]: ' <<<"$lint"; then
    fail "lintian reports errors or warnings"
fi
n=$(find "$packages" -name '*.deb' | wc -l)
echo "lintian: no error and no warning on $n packages"

deb() { find "$packages" -maxdepth 1 -name "$1_3.4.0_$2.deb" | head -n 1; }
contents() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|'; }
has() { grep -qE "$2" <<<"$(contents "$1")" || fail "$(basename "$1") lacks $2"; }

echo "--- the amd64 packages, installed"
arch=$(dpkg --print-architecture)
runtime=$(deb libmarlit-platform3 "$arch")
dev=$(deb libmarlit-platform-dev "$arch")
tool=$(deb marlit "$arch")
for p in "$runtime" "$dev" "$tool"; do [ -n "$p" ] || fail "missing a package in $(ls "$packages")"; done
for p in "$runtime" "$dev"; do
    [ "$(dpkg-deb -f "$p" Multi-Arch)" = same ] || fail "$(basename "$p") is not Multi-Arch: same"
done
grep -qx '/etc/marlit/registry.reg' <<<"$(dpkg-deb --ctrl-tarfile "$runtime" | tar -xOf - ./conffiles)" ||
    fail "/etc/marlit/registry.reg is not a conffile"
grep -qx 'activate-noawait ldconfig' <<<"$(dpkg-deb --ctrl-tarfile "$runtime" | tar -xOf - ./triggers)" ||
    fail "the runtime package has no ldconfig trigger"
has "$tool" '^/usr/lib/.*/marlit/libmarlit_trace\.so$'
has "$tool" '^/usr/share/man/man1/marlit\.1\.gz$'
# Each page in the package that owns what it describes.
has "$dev" '^/usr/share/man/man3/marlit-platform\.3\.gz$'
has "$runtime" '^/usr/share/man/man5/marlit-registry\.5\.gz$'
has "$runtime" '^/usr/share/doc/libmarlit-platform3/registry\.md(\.gz)?$'
# The ABI of the library as shipped: the stripped file with its -dbgsym's
# debug information and the -dev package's header.
mkdir "$work/abi"
for p in "$runtime" "$dev" "$(deb libmarlit-platform3-dbgsym "$arch")"; do dpkg-deb -x "$p" "$work/abi"; done
abidiff --headers-dir2 "$work/abi/usr/include" --drop-private-types --d2 "$work/abi/usr/lib/debug" \
    --added-fns --added-vars "abi/libmarlit_platform.so.3.x86_64.abi" \
    "$(find "$work/abi/usr/lib" -name 'libmarlit_platform.so.3.*')" || fail "the ABI differs from abi/"
echo "ABI: as in abi/libmarlit_platform.so.3.x86_64.abi"

names=(libmarlit-platform3 libmarlit-platform-dev marlit)
# A machine's own marlit packages are in this copy of it too: they go first,
# here only.
present=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${names[@]}" 2>/dev/null |
    awk '$1 !~ /^u/ {print $NF}' || true)
# shellcheck disable=SC2086 # one name a word
[ -z "$present" ] || $SUDO dpkg --purge $present >/dev/null
apt_get install -y -q --no-install-recommends "$runtime" "$dev" "$tool" >/dev/null </dev/null
# Right after installing: the library reads the packaged registry.
list=$(/usr/bin/marlit reg list) || fail "marlit reg list fails right after installing"
[ -z "$list" ] || fail "the packaged registry is not empty: $list"
check=$(/usr/bin/marlit reg check) || fail "marlit reg check: $check"
if absent=$(/usr/bin/marlit getenv LOG_LEVEL 2>&1); then fail "getenv finds LOG_LEVEL in an empty registry"; fi
grep -qF '/etc/marlit/registry.reg' <<<"$absent" || fail "getenv does not name /etc/marlit/registry.reg: $absent"
demo=$(/usr/bin/marlit demo) || fail "marlit demo fails on the installed sample"
grep -qF '/usr/share/marlit/registry.reg' <<<"$demo"
# The system pkg-config file names no system folder.
flags=$(pkg-config --cflags --libs marlit-platform)
[ "$(xargs <<<"$flags")" = -lmarlit_platform ] || fail "pkg-config prints '$flags', not -lmarlit_platform"
# shellcheck disable=SC2086 # the flags are words
gcc -std=c99 -Wall -Wextra -Werror tests/package/consumer.c -o "$work/c-system" $flags
MARLIT_REGISTRY=$root/tools/sample/registry.reg "$work/c-system"
for name in marlit-platform marlit_platform; do MARLIT_REGISTRY=$root/tools/sample/registry.reg cpp_consumer "$name"; done
$SUDO dpkg --purge "${names[@]}" >/dev/null
gone() {
    local f
    for f in "$@"; do [ ! -e "$f" ] || fail "$f is left after the purge"; done
}
gone /etc/marlit /usr/bin/marlit /usr/include/marlit_platform.h
echo "amd64: installed, used, consumed and purged"

# previous_build DEB: the package as the build before this one would have
# made it, for dpkg an older version (3.4.0~previous, and its dependencies on
# the others alike), with one file more, which the upgrade must take away.
previous_build() {
    local name dir
    name=$(dpkg-deb -f "$1" Package)
    dir=$work/previous/$name
    mkdir -p "$work/previous"
    dpkg-deb -R "$1" "$dir"
    sed -i -e 's/^Version: 3\.4\.0$/Version: 3.4.0~previous/' \
        -e 's/\(libmarlit-platform3 ([<>=]* *\)3\.4\.0)/\13.4.0~previous)/g' "$dir/DEBIAN/control"
    grep -q '^Version: 3\.4\.0~previous$' "$dir/DEBIAN/control" || fail "$name: no version 3.4.0 to make older"
    echo "$name of the build before" >"$dir/usr/share/doc/$name/previous-build"
    (cd "$dir" && md5sum "usr/share/doc/$name/previous-build" >>DEBIAN/md5sums)
    dpkg-deb --root-owner-group -b "$dir" "$work/previous/${name}_3.4.0~previous_$arch.deb" >/dev/null
}
for p in "$runtime" "$dev" "$tool"; do previous_build "$p"; done
apt_get install -y -q --no-install-recommends "$work"/previous/*.deb >/dev/null </dev/null
versions() { dpkg-query -W -f='${Package} ${Version} ${db:Status-Abbrev}\n' "${names[@]}" | LC_ALL=C sort | xargs; }
expected="libmarlit-platform-dev 3.4.0~previous ii libmarlit-platform3 3.4.0~previous ii marlit 3.4.0~previous ii"
[ "$(versions)" = "$expected" ] || fail "the previous build installed as: $(versions)"
# The administrator's edit, by the tool and by hand.
conffile=/etc/marlit/registry.reg
$SUDO /usr/bin/marlit reg set LOG_LEVEL info
echo '; kept by every upgrade' | $SUDO tee -a "$conffile" >/dev/null
cp "$conffile" "$work/edited.reg"
# The upgrade, without any --force-conf option: were dpkg to ask about the
# conffile, it would stop here, with no terminal to ask on.
apt_get install -y -q --no-install-recommends "$runtime" "$dev" "$tool" >/dev/null </dev/null
expected="libmarlit-platform-dev 3.4.0 ii libmarlit-platform3 3.4.0 ii marlit 3.4.0 ii"
[ "$(versions)" = "$expected" ] || fail "after the upgrade: $(versions)"
cmp -s "$conffile" "$work/edited.reg" || fail "the upgrade changed the edited $conffile"
for p in "${names[@]}"; do
    [ ! -e "/usr/share/doc/$p/previous-build" ] || fail "the upgrade left the previous build's file in $p"
done
# Every installed file as this build's packages have it; the conffile alone
# differs, by the edit.
verify=$($SUDO dpkg --verify "${names[@]}" || true)
[ "$verify" = "??5?????? c $conffile" ] || fail "dpkg --verify after the upgrade: $verify"
[ "$(/usr/bin/marlit getenv LOG_LEVEL)" = info ] || fail "getenv does not see the edit of $conffile after the upgrade"
traced_getenv /usr/bin/marlit info
# Removed, the programs go and the edit stays; purged, the edit goes too.
$SUDO dpkg --remove "${names[@]}" >/dev/null
gone /usr/bin/marlit /usr/include/marlit_platform.h
[ -z "$(find /usr/lib -name 'libmarlit_platform.so*')" ] || fail "the library is left after the removal"
cmp -s "$conffile" "$work/edited.reg" || fail "the removal changed the edited $conffile"
[ "$(dpkg-query -W -f='${db:Status-Abbrev}' libmarlit-platform3)" = "rc " ] ||
    fail "libmarlit-platform3 is not removed with its conffile kept"
# Only the runtime package, which owns the conffile, is left to purge.
$SUDO dpkg --purge libmarlit-platform3 >/dev/null
gone /etc/marlit
present=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${names[@]}" 2>/dev/null |
    awk '$1 !~ /^u/ {print $NF}' || true)
[ -z "$present" ] || fail "dpkg still knows $present after the purge"
echo "amd64: the previous build installed, its conffile edited, upgraded to this build with the edit" \
    "kept, removed with the edit kept, and purged"

# cross_packages ARCH TRIPLE QEMU ELF_MACHINE: unpack the runtime and the tool
# and run the tool's demo on the packaged sample under qemu.
cross_packages() {
    local arch=$1 triple=$2 qemu=$3 machine=$4 p unpacked=$work/root-$1
    for p in libmarlit-platform3 libmarlit-platform-dev marlit; do
        [ -n "$(deb "$p" "$arch")" ] || fail "no $p package for $arch"
        dpkg-deb -x "$(deb "$p" "$arch")" "$unpacked"
    done
    [ "$(dpkg-deb -f "$(deb libmarlit-platform3 "$arch")" Multi-Arch)" = same ] || fail "$arch: not Multi-Arch: same"
    local lib
    lib=$(find "$unpacked/usr/lib/$triple" -name 'libmarlit_platform.so.3.*')
    grep -Eq "Machine: +$machine" <<<"$(readelf -h "$lib")" || fail "$lib is not $machine"
    local run=("$qemu" -L "/usr/$triple" -E "LD_LIBRARY_PATH=$unpacked/usr/lib/$triple:/usr/$triple/lib")
    demo=$("${run[@]}" "$unpacked/usr/bin/marlit" demo) || fail "$arch: marlit demo failed under qemu"
    grep -qF "$unpacked/usr/share/marlit/registry.reg" <<<"$demo" || fail "$arch: the demo did not use the packaged sample"
    grep -q 'getenv("DATA_DIR") *= "/var/lib/quorlane"' <<<"$demo" || fail "$arch: the demo's getenv is wrong"
    MARLIT_REGISTRY=$unpacked/etc/marlit/registry.reg "${run[@]}" "$unpacked/usr/bin/marlit" reg check >/dev/null
    echo "$arch: $(basename "$lib") is $machine; the packaged marlit runs its demo under $qemu"
}
cross_packages arm64 aarch64-linux-gnu qemu-aarch64 AArch64
cross_packages armel arm-linux-gnueabi qemu-arm ARM

echo "--- the Windows SDK archives, under Wine"
have_wine32=1
if ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed' ||
    [ ! -x /usr/lib/wine/wine ]; then
    have_wine32=0
fi
export WINEPREFIX=$root/build/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
wineserver -k >/dev/null 2>&1 || true
wineserver -p </dev/null >>"$root/build/wine.log" 2>&1
wineboot -i </dev/null >>"$root/build/wine.log" 2>&1

# sdk NAME MINGW_TRIPLE CLANG_TARGET DLLTOOL_MACHINE REG_VIEW
sdk() {
    local name=$1 triple=$2 target=$3 machine=$4 view=$5 dir=$work/$1 zip
    zip=$packages/marlit-platform-3.4.0-$name.zip
    [ -f "$zip" ] || fail "no $zip"
    unzip -q "$zip" -d "$dir"
    local sdk=$dir/marlit-platform-3.4.0-$name f
    for f in bin/marlit_platform.dll lib/marlit_platform.dll.a lib/marlit_platform.lib lib/marlit_platform.def \
        include/marlit_platform.h lib/cmake/marlit-platform/marlit-platform-config.cmake \
        lib/pkgconfig/marlit-platform.pc bin/marlit.exe bin/marlit_trace/marlit_platform.dll \
        share/marlit/registry.reg LICENSE README.md; do
        [ -s "$sdk/$f" ] || fail "$name: the archive lacks $f"
    done
    [ "$(grep -c ' @[0-9]*$' "$sdk/lib/marlit_platform.def")" -eq 76 ] || fail "$name: the .def lacks ordinals"
    if [ "$name" = win32 ] && [ "$have_wine32" -eq 0 ]; then
        echo "SKIPPED: $name consumers under Wine: 32-bit Wine (wine32:i386) is not installable here"
        return 0
    fi
    wine reg add 'HKLM\SOFTWARE\Quorlane\Environment' /v MARLIT_CONSUMER /t REG_SZ /d registry /f "/reg:$view" \
        </dev/null >>"$root/build/wine.log" 2>&1

    # MinGW, through find_package from the unpacked archive.
    cmake -S tests/package/windows -B "$dir/mingw" -G Ninja --toolchain "$root/cmake/toolchains/$triple.cmake" \
        -Dmarlit-platform_DIR="$sdk/lib/cmake/marlit-platform" >/dev/null
    cmake --build "$dir/mingw" >/dev/null
    cp "$sdk/bin/marlit_platform.dll" "$dir/mingw/"
    wine "$dir/mingw/consumer.exe" </dev/null || fail "$name: the MinGW consumer failed"

    # MSVC-style: clang for the MSVC target and lld-link, with no C runtime;
    # KERNEL32's import library is made from the few names the consumer uses.
    local def=$dir/kernel32.def
    if [ "$machine" = i386 ]; then
        cp tests/package/windows/kernel32.def "$def"
    else
        sed 's/@[0-9]*$//' tests/package/windows/kernel32.def >"$def"
    fi
    llvm-dlltool -m "$machine" -k -d "$def" -l "$dir/kernel32.lib"
    clang --target="$target" -ffreestanding -fno-stack-protector -mno-stack-arg-probe -DMARLIT_NO_CRT -O1 \
        -Wall -Wextra -Werror -I"$sdk/include" -c tests/package/windows/consumer.c -o "$dir/consumer.obj"
    mkdir "$dir/msvc"
    lld-link /nologo /entry:start /subsystem:console /nodefaultlib "$dir/consumer.obj" \
        "$sdk/lib/marlit_platform.lib" "$dir/kernel32.lib" /out:"$dir/msvc/consumer.exe"
    cp "$sdk/bin/marlit_platform.dll" "$dir/msvc/"
    wine "$dir/msvc/consumer.exe" </dev/null || fail "$name: the MSVC-style consumer failed"
    [ "$(wine "$sdk/bin/marlit.exe" exports </dev/null | wc -l)" -eq 76 ] || fail "$name: bin/marlit.exe exports"
    echo "$name: the MinGW (find_package) and MSVC-style (marlit_platform.lib) consumers run, and bin/marlit.exe"
}
sdk win64 x86_64-w64-mingw32 x86_64-pc-windows-msvc i386:x86-64 64
sdk win32 i686-w64-mingw32 i686-pc-windows-msvc i386 32
echo "package stage: ok"
