#!/usr/bin/env bash
# The libFuzzer targets: build them with Clang, replay each committed seed
# corpus (fuzz/corpus/<target>/), then fuzz each target for a short while.
# FUZZ_SECONDS sets the time per target (default 30).
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/common.sh

need_packages clang libclang-rt-14-dev cmake ninja-build

cmake --preset fuzz
cmake --build --preset fuzz -j "$(jobs)"

seconds=${FUZZ_SECONDS:-30}
root=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in numbers_fuzz registry_fuzz strings_fuzz scans_fuzz sort_fuzz; do
    binary=$root/build/fuzz/fuzz/$target
    seeds=$root/fuzz/corpus/$target
    dict=$root/fuzz/${target%_fuzz}.dict
    # A failing input is kept in build/fuzz/artifacts/ for the report.
    mkdir -p "$root/build/fuzz/artifacts"
    options=(-max_total_time="$seconds" -print_final_stats=1
        -artifact_prefix="$root/build/fuzz/artifacts/$target-")
    [ -f "$dict" ] && options+=(-dict="$dict")
    echo "--- $target: replaying $(find "$seeds" -type f | wc -l) seeds"
    "$binary" -runs=0 "$seeds"
    echo "--- $target: fuzzing for ${seconds}s"
    mkdir -p "$work/$target"
    # New inputs go to the scratch directory; the committed seeds stay as
    # they are.
    (cd "$work" && "$binary" "${options[@]}" "$work/$target" "$seeds")
done
