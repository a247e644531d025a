#!/usr/bin/env bash
# Installs the Debian packages that the four builds and their tests need
# (clang's own sanitizer and libFuzzer runtimes are in libclang-rt-14-dev).
# A user's build of just the two programs needs far less: see the README.
set -euo pipefail
packages=(build-essential cmake pkg-config libgtest-dev libgmock-dev libbenchmark-dev rapidjson-dev
          libfmt-dev libspdlog-dev g++-mingw-w64-x86-64-posix wine wine64 zip clang-14 libclang-rt-14-dev
          clang-format-14 clang-tidy-14)
# The real MCP client's session (tests/client) runs on Node.js; any Node.js
# of 18 or later will do, Debian's included.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
fi

# The older glibc that the native release links its shipped programs against
# (Debian 11's, unpacked into the build folder; nothing is installed).
bash "$(dirname "$0")/glibc_sysroot.sh" "$(dirname "$0")/../build/glibc-2.31"

# The client's packages, exactly as the lockfile pins them; again whenever
# the lockfile is newer than what was installed.
client=$(cd "$(dirname "$0")/../tests/client" && pwd)
if [ ! "$client/node_modules/.package-lock.json" -nt "$client/package-lock.json" ]; then
  (cd "$client" && npm ci --no-audit --no-fund)
fi
