#!/usr/bin/env bash
# 32-bit little-endian ARM Linux: cross-build with Debian's arm-linux-gnueabi
# compiler, run every test under qemu-arm, then check the built library itself.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/common.sh

TRIPLE=arm-linux-gnueabi
need_packages g++-$TRIPLE binutils-$TRIPLE qemu-user

# GoogleTest for the target: Debian's armel build where multiarch works, else
# built here from the source Debian ships, with the same toolchain file.
if ! { need_arch armel && need_packages libgtest-dev:armel; }; then
    echo "arm32: no libgtest-dev:armel, building GoogleTest from /usr/src/googletest"
    need_packages googletest
    gtest=$PWD/build/arm32-googletest
    if [ ! -e "$gtest/install/lib/cmake/GTest/GTestConfig.cmake" ]; then
        cmake -S /usr/src/googletest -B "$gtest" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/$TRIPLE.cmake" \
            -DCMAKE_INSTALL_PREFIX="$gtest/install" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON
        cmake --build "$gtest" -j "$(jobs)"
        cmake --install "$gtest"
    fi
    export GTest_ROOT=$gtest/install
fi

run_preset arm32

# The library as the target loads it: a 32-bit ARM ELF object, its SONAME, and
# exactly the exports of the table, each under the version node. The ctest run
# above checks the names; this checks the file from outside the build.
lib=$(readlink -f build/arm32/libmarlit_platform.so)
header=$($TRIPLE-readelf -h "$lib")
grep -Eq 'Class: +ELF32' <<<"$header" || { echo "arm32: $lib is not ELF32" >&2; exit 1; }
grep -Eq 'Machine: +ARM' <<<"$header" || { echo "arm32: $lib is not ARM" >&2; exit 1; }
grep -Eq '\(SONAME\) +Library soname: \[libmarlit_platform\.so\.3\]' <<<"$($TRIPLE-readelf -d "$lib")" ||
    { echo "arm32: SONAME is not libmarlit_platform.so.3" >&2; exit 1; }
# Every defined dynamic symbol but the version node's own marker: each must be
# an export of the table, under the node, and every export of the table there.
defined=$($TRIPLE-readelf -W --dyn-syms "$lib" |
    awk '$1 ~ /^[0-9]+:$/ && $5 != "LOCAL" && $7 != "UND" && $7 != "ABS" { print $8 }' | sort)
expected=$(sed 's/$/@@MARLIT_PLATFORM_3/' build/arm32/marlit_exports.txt | sort)
if [ "$defined" != "$expected" ] || [ "$(wc -l <<<"$defined")" -ne 76 ]; then
    echo "arm32: the dynamic symbols differ from the 76 exports under MARLIT_PLATFORM_3:" >&2
    diff <(echo "$expected") <(echo "$defined") >&2 || true
    exit 1
fi
echo "arm32: $lib is a 32-bit ARM ELF, SONAME libmarlit_platform.so.3, 76 exports under MARLIT_PLATFORM_3"
