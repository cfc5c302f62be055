#!/usr/bin/env bash
# Builds the Debian package: installs the packages that are missing, then configures a
# release build that installs under /usr (preset package, in build/package), builds it
# and runs cpack. Prints where the package is.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$here/setup.sh" --packages-only
cd "$(dirname "$here")"
echo "package: configuring and building build/package, then packing"
cmake --workflow --preset package
ls -1 "$PWD"/build/package/kelo_*.deb
