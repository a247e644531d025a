#!/usr/bin/env bash
# Makes the folder that a release links the shipped programs against
# (VEMO_GLIBC_SYSROOT, see cmake/VemoShipping.cmake) so that they run on glibc
# 2.31 (Debian 11, Ubuntu 20.04, RHEL 9 and newer): Debian 11's C library with
# its development files, and its libgcc_s.so.1, unpacked from their packages.
# Nothing is installed on this machine: apt works on a list and a cache of its
# own inside the folder, from the Debian archive this machine's apt already
# uses (or VEMO_DEBIAN_ARCHIVE, e.g. once Debian 11 has moved to its archive
# of old releases), checked with the archive keys of debian-archive-keyring.
#
# Usage: scripts/glibc_sysroot.sh FOLDER     (no root needed; idempotent)
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 FOLDER" >&2; exit 2; }
suite=bullseye
floor=2.31
packages=(libc6 libc6-dev libgcc-s1)
dest=$(realpath -m "$1")
stamp="$dest/PACKAGES"
[ -f "$stamp" ] && [ "$(head -1 "$stamp")" = "$suite ${packages[*]}" ] && exit 0

keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[ -f "$keyring" ] || { echo "$0: $keyring is missing (Debian package debian-archive-keyring)" >&2; exit 1; }
archive=${VEMO_DEBIAN_ARCHIVE:-$(apt-get indextargets --format '$(REPO_URI)' 'Label: Debian' 2>/dev/null | head -1)}
[ -n "$archive" ] || { echo "$0: apt uses no Debian archive here; name one in VEMO_DEBIAN_ARCHIVE" >&2; exit 1; }
arch=$(dpkg --print-architecture)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/debs"
echo "deb [signed-by=$keyring] $archive $suite main" >"$work/sources.list"
apt=(-o "Dir::Etc::SourceList=$work/sources.list" -o Dir::Etc::SourceParts=/nonexistent
     -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o Dir::State::Status=/dev/null
     -o "APT::Architecture=$arch" -o "APT::Architectures=$arch" -o APT::Sandbox::User=root -q)
apt-get "${apt[@]}" update >/dev/null
(cd "$work/debs" && apt-get "${apt[@]}" download "${packages[@]}" >/dev/null)

rm -rf "$dest.new"
mkdir -p "$dest.new"
for deb in "$work"/debs/*.deb; do dpkg-deb -x "$deb" "$dest.new"; done
# The packages' links point at the system's folders; inside the sysroot they
# must point at the sysroot's.
find "$dest.new" -type l -lname '/*' | while read -r link; do
  ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$dest.new$(readlink "$link")")" "$link"
done
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -dumpmachine)
if [ ! -f "$dest.new/lib/$triplet/libc-$floor.so" ]; then
  echo "$0: the $suite packages hold no glibc $floor for $triplet" >&2; exit 1
fi
{
  echo "$suite ${packages[*]}"
  for deb in "$work"/debs/*.deb; do dpkg-deb -f "$deb" Package Version | paste -sd' '; done
} >"$dest.new/PACKAGES"
rm -rf "$dest"
mv "$dest.new" "$dest"
echo "glibc $floor sysroot in $dest:"
tail -n +2 "$dest/PACKAGES"
