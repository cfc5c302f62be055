#!/usr/bin/env bash
# Installs the Debian packages Kelo needs (only those missing), then configures and
# builds with the default preset. Safe to run again: it does nothing that is done.
# Arguments, when given, are the build targets (default: everything); with
# --packages-only it stops after the packages. Each step says what it does before it starts,
# on one short line.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")

say() { echo "setup: $*"; }

say "checking packages (scripts/packages.txt)"
mapfile -t wanted < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$here/packages.txt")
missing=()
for pkg in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$pkg")
    fi
done

if ((${#missing[@]})); then
    say "installing ${#missing[@]} missing packages: ${missing[*]}"
    if [ "$(id -u)" -eq 0 ]; then
        as_root=(env)
    elif command -v sudo >/dev/null; then
        as_root=(sudo env)
    else
        echo "setup: these packages are missing and there is neither root nor sudo: ${missing[*]}" >&2
        exit 1
    fi
    # Another apt (an unattended upgrade, a software centre) may hold the lock: wait for
    # it rather than fail.
    lock_wait=(-o DPkg::Lock::Timeout=600)
    "${as_root[@]}" apt-get "${lock_wait[@]}" update -q
    "${as_root[@]}" DEBIAN_FRONTEND=noninteractive apt-get "${lock_wait[@]}" install -y -q "${missing[@]}"
else
    say "all ${#wanted[@]} packages are installed"
fi

[ "${1:-}" = --packages-only ] && exit 0

cd "$root"
say "configuring the build (build/default)"
cmake --preset default >/dev/null
# The first build compiles everything: several minutes on two cores; later ones are quick.
if (($#)); then
    say "building $* (the first build takes several minutes)"
    cmake --build --preset default --target "$@"
else
    say "building everything (the first build takes several minutes)"
    cmake --build --preset default
fi
say "built"
