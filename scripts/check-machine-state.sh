#!/usr/bin/env bash
# scripts/check-machine-state.sh: ./dev test package leaves the machine as it
# found it, on a machine where a user has the amd64 packages installed and
# the conffile edited; and two package stages at once, each from a copy of
# this tree, both pass. `dpkg -l`, every installed file of the packages (its
# bytes, mode, owner and time) and /etc/marlit must be the same after the
# two stages as before them.
# Not part of ./dev test: to have a machine in that state, it installs the
# packages of this tree (unless they are installed already) and edits the
# conffile; when it ends, passed or not, it puts the machine back as it was:
# it purges what it installed, or puts the conffile's bytes and time back.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

root=$PWD
names=(libmarlit-platform3 libmarlit-platform-dev marlit)
conffile=/etc/marlit/registry.reg
fail() { echo "check-machine-state: $*" >&2; exit 1; }

# The stage's tools first, as ./dev test package installs them, so that the
# runs below install nothing.
bash scripts/stages/50-package.sh --setup
mkdir -p build
work=$(mktemp -d -p "$root/build" machine-state.XXXXXX)

installed_names() {
    dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${names[@]}" 2>/dev/null | awk '$1 !~ /^u/ {print $NF}' || true
}
dpkg -l >"$work/dpkg-l.first"
prior=$(installed_names)
we_installed=0
had_conffile=0
restore() {
    local rc=$? what=""
    if [ "$we_installed" -eq 1 ]; then
        # shellcheck disable=SC2046 # one name a word
        [ -z "$(installed_names)" ] || $SUDO dpkg --purge $(installed_names) >/dev/null || rc=1
        what="purged the packages it installed"
    elif [ "$had_conffile" -eq 1 ]; then
        $SUDO cp -p "$work/conffile.saved" "$conffile" || rc=1
        what="put $conffile back"
    fi
    if dpkg -l | cmp -s - "$work/dpkg-l.first"; then
        echo "check-machine-state: ${what:-nothing to restore}; dpkg -l is as before it started"
    else
        echo "check-machine-state: ${what:-nothing to restore}, but dpkg -l differs from before it started:" >&2
        dpkg -l | diff "$work/dpkg-l.first" - >&2 || true
        rc=1
    fi
    rm -rf "$work"
    exit "$rc"
}
trap restore EXIT

if [ -z "$prior" ]; then
    echo "--- installing this tree's amd64 packages on the machine, as a user would"
    PACKAGE_TARGETS=amd64 bash scripts/package.sh >"$work/package.log" 2>&1 ||
        { tail -n 30 "$work/package.log" >&2; fail "./dev package failed"; }
    arch=$(dpkg --print-architecture)
    we_installed=1
    apt_get install -y -q --no-install-recommends \
        "$root"/build/packages/{libmarlit-platform3,libmarlit-platform-dev,marlit}_3.4.0_"$arch".deb >/dev/null </dev/null
else
    echo "--- the machine's own packages: $(xargs <<<"$prior")"
    [ -f "$conffile" ] || fail "$conffile is missing though $(xargs <<<"$prior") is installed"
    had_conffile=1
    cp -p "$conffile" "$work/conffile.saved"
fi
echo "--- the conffile edited, as an administrator would"
$SUDO marlit reg set MACHINE_STATE "edited before the run"
echo '; edited by hand' | $SUDO tee -a "$conffile" >/dev/null

# state: what a package run must leave as it is.
state() {
    local p f
    echo "== dpkg -l"
    dpkg -l
    for p in $(installed_names); do
        echo "== $p"
        dpkg -L "$p" | while read -r f; do
            [ -e "$f" ] || { echo "missing $f"; continue; }
            # A folder's time and size change with other packages' files.
            if [ -d "$f" ] && [ ! -L "$f" ]; then stat -c '%n %F %a %U:%G' "$f"; continue; fi
            stat -c '%n %F %a %U:%G %s %Y' "$f"
            if [ -f "$f" ]; then sha256sum "$f"; fi
        done
    done
    echo "== /etc/marlit"
    if [ -e /etc/marlit ]; then find /etc/marlit -exec stat -c '%n %F %a %U:%G %s %Y' {} +; else echo "no /etc/marlit"; fi
    [ ! -f "$conffile" ] || sha256sum "$conffile"
}
state >"$work/before"

echo "--- two package stages at once, each from a copy of this tree"
pids=()
for copy in a b; do
    mkdir "$work/$copy"
    tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -C "$work/$copy" -xf -
    (cd "$work/$copy" && ./dev test package) >"$work/$copy.log" 2>&1 &
    pids+=($!)
done
failed=0
for i in 0 1; do
    copy=$([ "$i" -eq 0 ] && echo a || echo b)
    if wait "${pids[$i]}"; then
        echo "stage $copy: passed ($(grep -m1 '^  package' "$work/$copy.log" | xargs))"
    else
        echo "stage $copy: FAILED; the end of its output:" >&2
        tail -n 40 "$work/$copy.log" >&2
        failed=1
    fi
done

state >"$work/after"
if ! cmp -s "$work/before" "$work/after"; then
    echo "check-machine-state: the machine changed:" >&2
    diff "$work/before" "$work/after" >&2 || true
    failed=1
fi
[ "$failed" -eq 0 ] || fail "failed"
echo "check-machine-state: both stages passed; dpkg -l, the $(grep -c '^/' "$work/before") installed" \
    "paths of the packages and $conffile are as they were"
