#!/usr/bin/env bash
# The package: install into a temporary prefix and build a C consumer
# (pkg-config) and a C++ consumer (find_package) against it; use the installed
# tool on a registry file; compare the ABI with the committed baseline; build
# the Debian packages and check what they hold.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/common.sh

need_packages cmake ninja-build g++ gcc pkg-config abigail-tools dpkg-dev file

build=build/package
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

echo "--- the README's steps: ./dev demo, install into a prefix, link, use the tool"
./dev demo >/dev/null
cmake --install build/default --prefix "$prefix" >/dev/null
libdir=$prefix/lib
soname=$(objdump -p "$libdir/libmarlit_platform.so.3" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = libmarlit_platform.so.3 ] || { echo "SONAME is '$soname'" >&2; exit 1; }
[ "$(readlink "$libdir/libmarlit_platform.so")" = libmarlit_platform.so.3 ]
[ -f "$libdir/cmake/marlit_platform/marlit_platformConfigVersion.cmake" ]
sample=$prefix/share/doc/marlit_platform/examples/registry.reg
[ -f "$sample" ]
export MARLIT_REGISTRY=$sample

echo "--- C consumer (C99, pkg-config)"
export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046 # the flags are words
gcc -std=c99 -Wall -Wextra -pedantic -Werror tests/package/consumer.c -o "$work/c-consumer" \
    $(pkg-config --cflags --libs marlit-platform)
LD_LIBRARY_PATH=$(pkg-config --variable=libdir marlit-platform) "$work/c-consumer"
gcc tests/package/consumer.c -I"$prefix/include" -L"$libdir" -lmarlit_platform \
    -Wl,-rpath,"$libdir" -o "$work/c-consumer-plain"
"$work/c-consumer-plain"

echo "--- C++ consumer (find_package)"
cmake -S tests/package/cpp -B "$work/cpp" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cpp" >/dev/null
"$work/cpp/consumer"

echo "--- the installed tool"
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

echo "--- marlit trace from the prefix, and from a copy of it elsewhere"
# The tool finds its trace module from its own path.
traced_getenv() {
    "$1" trace --only getenv -o "$work/trace.txt" -- "$1" getenv LOG_LEVEL >/dev/null
    grep -qF 'getenv("LOG_LEVEL") = "debug"' "$work/trace.txt" ||
        { echo "$1 trace: no getenv line in:" >&2; cat "$work/trace.txt" >&2; exit 1; }
}
traced_getenv "$prefix/bin/marlit"
cp -a "$prefix" "$work/moved"
traced_getenv "$work/moved/bin/marlit"

# Configured as a distribution would: /usr, /etc.
echo "--- distribution build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DMARLIT_WERROR=ON -DMARLIT_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(jobs)" >/dev/null

echo "--- ABI against abi/"
cmake --build "$build" --target check-abi

echo "--- Debian packages"
(cd "$build" && cpack -G DEB -B "$work/debs" >/dev/null)
deb() { find "$work/debs" -maxdepth 1 -name "$1_*.deb" | head -n 1; }
runtime=$(deb libmarlit-platform3)
dev=$(deb libmarlit-platform-dev)
tool=$(deb marlit)
for p in "$runtime" "$dev" "$tool"; do
    [ -n "$p" ] || { echo "missing a package in: $(ls "$work/debs")" >&2; exit 1; }
    dpkg-deb -f "$p" Package Version Depends | sed 's/^/  /'
done
contents() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|'; }
has() { grep -qE "$2" <<<"$(contents "$1")" || { echo "$(basename "$1") lacks $2" >&2; exit 1; }; }
lacks() { ! grep -qE "$2" <<<"$(contents "$1")" || { echo "$(basename "$1") holds $2" >&2; exit 1; }; }
has "$runtime" '^/usr/lib/.*/libmarlit_platform\.so\.3\.4\.0$'
has "$runtime" '^/usr/lib/.*/libmarlit_platform\.so\.3$'
lacks "$runtime" '\.so$|\.h$'
has "$dev" '^/usr/include/marlit_platform\.h$'
has "$dev" '^/usr/lib/.*/libmarlit_platform\.so$'
has "$dev" '/cmake/marlit_platform/marlit_platformConfigVersion\.cmake$'
has "$dev" '/pkgconfig/marlit-platform\.pc$'
has "$tool" '^/usr/bin/marlit$'
has "$tool" '^/usr/share/doc/.*/examples/registry\.reg$'
has "$tool" '^/usr/lib/.*/marlit/libmarlit_trace\.so$'
has "$tool" '^/usr/share/man/man1/marlit-trace\.1$'
grep -q 'libc6' <<<"$(dpkg-deb -f "$runtime" Depends)"
grep -qx 'libmarlit-platform3 (= 3.4.0.0)' <<<"$(dpkg-deb -f "$dev" Depends)"
grep -q 'libmarlit-platform3 (= 3.4.0.0)' <<<"$(dpkg-deb -f "$tool" Depends)"
grep -q '^libmarlit_platform 3 libmarlit-platform3' <<<"$(dpkg-deb -I "$runtime" shlibs)"

# The packaged tool runs from the unpacked packages.
mkdir "$work/root"
for p in "$runtime" "$tool"; do dpkg-deb -x "$p" "$work/root"; done
export LD_LIBRARY_PATH
LD_LIBRARY_PATH=$(dirname "$(find "$work/root" -name 'libmarlit_platform.so.3')")
[ "$("$work/root/usr/bin/marlit" getenv LOG_LEVEL)" = debug ]
traced_getenv "$work/root/usr/bin/marlit"
grep -q '/etc/marlit/registry.reg' <<<"$(MARLIT_REGISTRY='' "$work/root/usr/bin/marlit" reg --help)" ||
    { echo "the packaged library does not read /etc/marlit/registry.reg" >&2; exit 1; }
echo "package stage: ok"
