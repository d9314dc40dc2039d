# Shared by the ARM Linux stages (scripts/stages/10-arm32.sh, 15-arm64.sh):
# cross-build with Debian's cross compiler, run every test under qemu user
# emulation, then check the built library itself.
# shellcheck shell=bash

# cross_linux_stage PRESET TRIPLE DEBIAN_ARCH ELF_CLASS ELF_MACHINE
cross_linux_stage() {
    local preset=$1 triple=$2 arch=$3 class=$4 machine=$5
    need_packages "g++-$triple" "binutils-$triple" qemu-user

    # GoogleTest for the target: Debian's build where multiarch works, else
    # built here from the source Debian ships, with the same toolchain file.
    if ! { need_arch "$arch" && need_packages "libgtest-dev:$arch"; }; then
        echo "$preset: no libgtest-dev:$arch, building GoogleTest from /usr/src/googletest"
        need_packages googletest
        local gtest=$PWD/build/$preset-googletest
        if [ ! -e "$gtest/install/lib/cmake/GTest/GTestConfig.cmake" ]; then
            cmake -S /usr/src/googletest -B "$gtest" -G Ninja -DCMAKE_BUILD_TYPE=Release \
                -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/$triple.cmake" \
                -DCMAKE_INSTALL_PREFIX="$gtest/install" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON
            cmake --build "$gtest" -j "$(jobs)"
            cmake --install "$gtest"
        fi
        export GTest_ROOT=$gtest/install
    fi

    run_preset "$preset"

    # The library as the target loads it: an ELF object of the target's class
    # and machine, its SONAME, and exactly the exports of the table, each under
    # the version node. The ctest run above checks the names; this checks the
    # file from outside the build.
    local lib header defined expected
    lib=$(readlink -f "build/$preset/libmarlit_platform.so")
    header=$("$triple-readelf" -h "$lib")
    grep -Eq "Class: +$class" <<<"$header" || { echo "$preset: $lib is not $class" >&2; exit 1; }
    grep -Eq "Machine: +$machine" <<<"$header" || { echo "$preset: $lib is not $machine" >&2; exit 1; }
    grep -Eq '\(SONAME\) +Library soname: \[libmarlit_platform\.so\.3\]' <<<"$("$triple-readelf" -d "$lib")" ||
        { echo "$preset: SONAME is not libmarlit_platform.so.3" >&2; exit 1; }
    # Every defined dynamic symbol but the version node's own marker: each must
    # be an export of the table, under the node, and every export of the table
    # there.
    defined=$("$triple-readelf" -W --dyn-syms "$lib" |
        awk '$1 ~ /^[0-9]+:$/ && $5 != "LOCAL" && $7 != "UND" && $7 != "ABS" { print $8 }' | sort)
    expected=$(sed 's/$/@@MARLIT_PLATFORM_3/' "build/$preset/marlit_exports.txt" | sort)
    if [ "$defined" != "$expected" ] || [ "$(wc -l <<<"$defined")" -ne 76 ]; then
        echo "$preset: the dynamic symbols differ from the 76 exports under MARLIT_PLATFORM_3:" >&2
        diff <(echo "$expected") <(echo "$defined") >&2 || true
        exit 1
    fi
    echo "$preset: $lib is $class $machine, SONAME libmarlit_platform.so.3, 76 exports under MARLIT_PLATFORM_3"
}
