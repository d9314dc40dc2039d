#!/usr/bin/env bash
# scripts/private-root.sh DIR CMD...: CMD, as root, in a private copy of this
# machine, where it may install and purge packages and edit /etc. A mount
# namespace of its own sees every file system through an overlay whose
# changes go to a tmpfs, and the namespace, the overlays and the tmpfs end
# with CMD. Only DIR (the build folder) is the machine's own, so what CMD
# builds there stays; the machine's dpkg state, packages and /etc stay as
# they were, whatever CMD does, and two such commands never see each other's
# changes. CMD starts in the current folder, as the current user.
set -euo pipefail

if [ "${1:-}" != --inside ]; then
    [ $# -ge 2 ] || { echo "usage: $0 DIR CMD..." >&2; exit 2; }
    rw=$(realpath "$1")
    shift
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo -E)
    base=$(mktemp -d)
    rc=0
    "${sudo[@]}" unshare --mount --propagation private -- "$(realpath "$0")" --inside "$base" "$rw" "$PWD" \
        "$(id -u)" "$(id -g)" "$(id -G | tr ' ' ,)" "$@" || rc=$?
    # The tmpfs was mounted in the namespace only: here the folder is empty.
    rmdir "$base"
    exit "$rc"
fi

shift
base=$1 rw=$2 cwd=$3 uid=$4 gid=$5 groups=$6
shift 6
# The file systems that hold the folders CMD works in, found before the
# namespace's own mounts hide any of them.
declare -A seen=([/]=1)
mounts=()
for path in "$cwd" "$rw" "${TMPDIR:-/tmp}" "${HOME:-/root}"; do
    [ -e "$path" ] || continue
    m=$(findmnt -n -o TARGET -T "$path")
    [ -n "${seen[$m]:-}" ] || { seen[$m]=1; mounts+=("$m"); }
done

mount -t tmpfs -o mode=0755 marlit-private-root "$base"
new=$base/root
mkdir "$new"
n=0
# layer LOWER TARGET: TARGET shows LOWER; writes go to the tmpfs.
layer() {
    n=$((n + 1))
    mkdir -p "$base/$n/upper" "$base/$n/work"
    mount -t overlay marlit-private-root \
        -o "lowerdir=$1,upperdir=$base/$n/upper,workdir=$base/$n/work" "$2"
}
layer / "$new"
for m in "${mounts[@]}"; do layer "$m" "$new$m"; done
for d in dev proc sys; do mount --rbind "/$d" "$new/$d"; done
mount --bind "$rw" "$new$rw"

user=()
[ "$uid" -eq 0 ] || user=(--userspec="$uid:$gid" --groups="$groups")
# shellcheck disable=SC2016 # expanded by the shell in the root
exec chroot "${user[@]}" "$new" /bin/sh -c 'cd "$1" && shift && exec "$@"' private-root "$cwd" "$@"
