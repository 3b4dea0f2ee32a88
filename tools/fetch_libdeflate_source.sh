#!/usr/bin/env bash
# usage: tools/fetch_libdeflate_source.sh DIR
# Prints the path of libdeflate's source tree, unpacked under DIR, for the
# Windows build (Debian ships no MinGW-w64 build of the library).  The
# source comes from Debian's own source package (`apt-get source`), through
# deb-src entries made from this machine's own apt sources: each one the
# machine reads binary packages from, as a source entry.  They and the
# package lists live in DIR: the machine's apt configuration is not
# touched.  A tree already under DIR is used as it is.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
dir=$(realpath -m "$1")
found() {
  local tree
  for tree in "$dir"/libdeflate-*/; do
    [[ -f $tree/libdeflate.h ]] && { echo "${tree%/}"; return 0; }
  done
  return 1
}
found && exit 0

# dpkg-source unpacks what apt-get source fetches.
bash "$here/install_packages.sh" dpkg-dev >&2
apt=$dir/apt
rm -rf "$apt"
mkdir -p "$apt/sources.list.d" "$apt/lists/partial"
for f in /etc/apt/sources.list.d/*.sources; do
  [[ -f $f ]] || continue
  sed -E 's/^Types:.*$/Types: deb-src/' "$f" >"$apt/sources.list.d/${f##*/}"
done
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [[ -f $f ]] || continue
  sed -nE 's/^[[:space:]]*deb[[:space:]]+(.*)$/deb-src \1/p' "$f" \
    >"$apt/sources.list.d/$(basename "$f" .list)-src.list"
done
mkdir -p "$apt/cache/archives/partial"
options=(-o Dir::Etc::SourceList=/dev/null
         -o Dir::Etc::SourceParts="$apt/sources.list.d"
         -o Dir::State::Lists="$apt/lists"
         -o Dir::Cache="$apt/cache")
# A source that cannot be reached only warns; the fetch below says whether
# the package was found.
apt-get "${options[@]}" -qq update >&2 || true
(cd "$dir" && apt-get "${options[@]}" -qq source libdeflate >&2)
found || { echo "no libdeflate source tree under $dir" >&2; exit 1; }
