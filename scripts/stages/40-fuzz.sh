#!/usr/bin/env bash
# The libFuzzer targets: build them with Clang, replay each committed seed
# corpus (fuzz/corpus/<target>/), then fuzz each target for a short while.
# FUZZ_SECONDS sets the time per target (default 30). The targets run side by
# side, as many at once as there are cores; each still fuzzes for the whole
# time, on a core of its own. When fewer targets are left than cores, each of
# the last ones runs as several workers on one corpus, splitting its time, so
# that no core waits idle for the last target.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/common.sh

need_packages clang libclang-rt-14-dev cmake ninja-build

targets=(numbers_fuzz registry_fuzz strings_fuzz scans_fuzz sort_fuzz)
cmake --preset fuzz
# The targets alone: the library's own objects, which none of them links,
# would be built for nothing.
cmake --build --preset fuzz -j "$(jobs)" --target "${targets[@]}"

seconds=${FUZZ_SECONDS:-30}
root=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A failing input is kept in build/fuzz/artifacts/ for the report.
mkdir -p "$root/build/fuzz/artifacts"

# fuzz TARGET WORKERS: replay its seeds, then fuzz it, in WORKERS processes
# side by side that share the time; everything it prints goes to
# $work/TARGET.log.
fuzz() {
    local target=$1 workers=$2 binary=$root/build/fuzz/fuzz/$1 seeds=$root/fuzz/corpus/$1
    local dict=$root/fuzz/${1%_fuzz}.dict share=$((seconds / $2)) w status=0
    local options=(-max_total_time="$share" -print_final_stats=1
        -artifact_prefix="$root/build/fuzz/artifacts/$target-")
    [ -f "$dict" ] && options+=(-dict="$dict")
    echo "--- $target: replaying $(find "$seeds" -type f | wc -l) seeds"
    "$binary" -runs=0 "$seeds"
    echo "--- $target: fuzzing for ${seconds}s ($workers x ${share}s)"
    mkdir -p "$work/$target"
    # New inputs go to the scratch directory, which the workers share; the
    # committed seeds stay as they are.
    for ((w = 1; w <= workers; w++)); do
        local seed=()
        [ "$workers" -eq 1 ] || seed=(-seed=$((RANDOM * 32768 + RANDOM + w)))
        (cd "$work" && "$binary" "${options[@]}" "${seed[@]}" "$work/$target" "$seeds") \
            >"$work/$target.$w.log" 2>&1 &
    done
    for ((w = 1; w <= workers; w++)); do wait -n || status=$?; done
    for ((w = 1; w <= workers; w++)); do
        [ "$workers" -eq 1 ] || echo "--- $target: worker $w"
        cat "$work/$target.$w.log"
    done
    return "$status"
}

declare -A pid_of=()
failed=()
# report TARGET STATUS: its output, whole, once it has ended.
report() {
    echo "=== $1: $( [ "$2" -eq 0 ] && echo passed || echo "FAILED (status $2)")"
    cat "$work/$1.log"
    [ "$2" -eq 0 ] || failed+=("$1")
}
# finish_one: wait for whichever running target ends first.
finish_one() {
    local pid status=0 t
    wait -n -p pid "${pid_of[@]}" || status=$?
    for t in "${!pid_of[@]}"; do
        if [ "${pid_of[$t]}" = "$pid" ]; then
            unset "pid_of[$t]"
            report "$t" "$status"
        fi
    done
}
cores=$(jobs)
# The targets of the last, partial round share the cores among them.
partial=$((${#targets[@]} % cores))
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    while [ ${#pid_of[@]} -ge "$cores" ]; do finish_one; done
    workers=1
    [ "$i" -lt $((${#targets[@]} - partial)) ] || workers=$((cores / partial))
    fuzz "$target" "$workers" >"$work/$target.log" 2>&1 &
    pid_of[$target]=$!
done
while [ ${#pid_of[@]} -gt 0 ]; do finish_one; done
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: failed: ${failed[*]} (inputs in build/fuzz/artifacts/)" >&2
    exit 1
fi
echo "fuzz: ${#targets[@]} targets, ${seconds}s each, no failure"
