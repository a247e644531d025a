#!/usr/bin/env bash
# Checks the format of the C++ sources, then builds the tree four ways, each
# with warnings as errors, and runs every test of each:
#   native   POSIX, GCC, Release, the shipped programs linked for glibc 2.31
#            as releases are; and clang-tidy over src/ and tools/, beside
#            the rest of the check
#   asan     POSIX with AddressSanitizer and UndefinedBehaviorSanitizer
#   windows  cross-built with MinGW-w64, tests run under Wine
#   clang    POSIX, clang, Release, libFuzzer with both sanitizers
#            everywhere; after the tests each fuzz target runs for
#            VEMO_FUZZ_SECONDS (default 30)
# Usage: scripts/check.sh [native|asan|windows|clang ...]   (default: all four)
# Every wait of a test on a real process is a deadline times one factor, the
# build's (1 native, 4 sanitized, 3 under Wine); on a loaded or slow machine
# VEMO_TEST_TIME_SCALE=N scripts/check.sh gives every build the factor N.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
builds=("$@")
[ ${#builds[@]} -eq 0 ] && builds=(native asan windows clang)

configure_and_build() {
  local name=$1; shift
  cmake -S "$root" -B "$root/build/$name" -G "Unix Makefiles" -DVEMO_WERROR=ON "$@" >"$root/build/$name.configure.log" 2>&1 \
    || { cat "$root/build/$name.configure.log"; return 1; }
  # Progress lines are left out; the build's own status decides.
  cmake --build "$root/build/$name" -j "$jobs" 2>&1 | grep -vE '^\[ *[0-9]+%\]|^Consolidate compiler|^Scanning dependencies'
  local status=${PIPESTATUS[0]}
  return "$status"
}

start_wine() {
  export WINEPREFIX=${WINEPREFIX:-/tmp/vemo-mcp-wine-$(id -u)}
  export WINEDEBUG=-all
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1
    # Without a null graphics driver the first apartment-threaded
    # CoInitializeEx stalls for ten seconds.
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  fi
  # A persistent wineserver, detached from our pipes: helper processes would
  # otherwise inherit a test's pipes and hold it open.
  (wineserver -p </dev/null >/dev/null 2>&1 &)
  # The first Wine program also starts Wine's own services (services.exe,
  # winedevice.exe, ...), which would inherit that program's pipes: start
  # them here, on /dev/null, so no test's output stays open after it ends.
  wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
}

total_pass=0; total_fail=0; status=0
# run_tests BUILD LOGNAME CTEST-ARGS...: one ctest run, counted in the summary.
run_tests() {
  local dir="$root/build/$1" log="$root/build/$2.ctest.log"; shift 2
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 "$@" 2>&1 | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  local summary
  summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1)
  if [[ $summary =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]]; then
    total_fail=$((total_fail + BASH_REMATCH[1])); total_pass=$((total_pass + BASH_REMATCH[2] - BASH_REMATCH[1]))
  fi
}

# The session of a real MCP client (tests/client): the SDK's Client over its
# stdio transport drives the bridge and the reference editor. Counted as one test.
client_session() {  # build name, bridge program, editor program, [--wine]
  echo "=== $1 real client session ==="
  if node "$root/tests/client/session.mjs" "${@:2}"; then
    total_pass=$((total_pass+1))
  else
    total_fail=$((total_fail+1)); status=1
  fi
}

# The MCP Bundle as a host installs it: unpacked by the format's own CLI
# (pinned in tests/client) into a folder with a space, as hosts' folders have,
# its manifest checked by the same CLI (one test), then the client session
# against the server started from it as a host starts it (another).
bundle_session() {  # build name, editor program, [--wine]
  local mcpb="$root/tests/client/node_modules/.bin/mcpb" unpacked="$root/build/$1/mcpb unpacked" bundle
  bundle=$(ls -t "$root/build/$1"/vemo-mcp-*.mcpb 2>/dev/null | head -1)
  echo "=== $1 MCP Bundle: ${bundle:-none built} ==="
  rm -rf "$unpacked"
  if [ -n "$bundle" ] && "$mcpb" unpack "$bundle" "$unpacked" && "$mcpb" validate "$unpacked"; then
    total_pass=$((total_pass+1))
    client_session "$1 bundle" "$unpacked" "${@:2}" --bundle
  else
    total_fail=$((total_fail+1)); status=1
  fi
}

# clang-tidy reads the native build's compile commands. It is minutes of
# pure CPU while the tests mostly wait on processes, so it runs beside the
# rest of the check from the native build on, at the lowest priority (a test
# that waits on a real process keeps the processor it asks for), and its
# findings are shown at the end. Counted as one test.
tidy_pid=
start_tidy() {
  nice -n 19 bash "$root/scripts/check_tidy.sh" "$root/build/native" "$jobs" >"$root/build/native.tidy.log" 2>&1 &
  tidy_pid=$!
}
finish_tidy() {
  [ -n "$tidy_pid" ] || return 0
  echo "=== native clang-tidy === ($(elapsed))"
  if wait "$tidy_pid"; then
    total_pass=$((total_pass+1))
  else
    total_fail=$((total_fail+1)); status=1
  fi
  cat "$root/build/native.tidy.log"
}

# Each heading says how long the run has taken so far, so that a slow step
# shows in CI's log.
elapsed() { printf '%dm%02ds' $((SECONDS / 60)) $((SECONDS % 60)); }

bash "$root/scripts/setup.sh"
# Formatting first: it takes seconds, and a drifted line stops the run before
# any build starts. (The layer rule is a test of every build.)
echo "=== format ==="
bash "$root/scripts/check_format.sh" || exit 1
mkdir -p "$root/build"
# Users run the scripts by name: each must keep its run bit, in the
# repository (what a clone gets) and on disk.
echo "=== run bits ==="
not_executable=$(
  cd "$root" || exit
  for f in scripts/*; do [ -x "$f" ] || echo "$f"; done
  git ls-files -s -- scripts 2>/dev/null | awk '$1 != "100755" { print $4 " (in git)" }'
)
if [ -z "$not_executable" ]; then
  total_pass=$((total_pass+1))
else
  echo "scripts without their run bit (git update-index --chmod=+x):"; echo "$not_executable"
  total_fail=$((total_fail+1)); status=1
fi
for b in "${builds[@]}"; do
  echo "=== $b build === ($(elapsed))"
  case $b in
    # The release as shipped: linked for glibc 2.31 (the test shipped_programs).
    native)  configure_and_build native -DCMAKE_BUILD_TYPE=Release -DVEMO_GLIBC_SYSROOT="$root/build/glibc-2.31" ;;
    asan)    configure_and_build asan -DCMAKE_BUILD_TYPE=Debug -DVEMO_SANITIZE=ON -DVEMO_BUILD_BENCH=OFF ;;
    windows) configure_and_build windows -DCMAKE_BUILD_TYPE=Release \
               -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" && start_wine ;;
    # Release, as users build: NDEBUG and -O3 change what the compiler warns about.
    clang)   configure_and_build clang -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=Release \
               -DVEMO_FUZZ=ON -DVEMO_BUILD_BENCH=OFF -DVEMO_FUZZ_SECONDS="${VEMO_FUZZ_SECONDS:-30}" ;;
    *) echo "unknown build $b"; exit 2 ;;
  esac || { echo "=== $b build FAILED ==="; status=1; total_fail=$((total_fail+1)); continue; }
  [ "$b" = native ] && start_tidy
  echo "=== $b tests === ($(elapsed))"
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  # The fuzz runs (clang only) come after the other tests, so their load
  # never slows a test that waits on a real process.
  run_tests "$b" "$b" -LE fuzz
  [ "$b" = clang ] && run_tests clang clang.fuzz -L fuzz
  case $b in
    native)  client_session native "$root/build/native/bin/vemo-mcp" "$root/build/native/bin/vemo"
             bundle_session native "$root/build/native/bin/vemo" ;;
    # The program from the zip, as users get it.
    windows) client_session windows "$root/build/windows/release/vemo-mcp.exe" "$root/build/windows/bin/vemo.exe" --wine
             bundle_session windows "$root/build/windows/bin/vemo.exe" --wine ;;
  esac
done
finish_tidy
[ "${builds[*]}" != "${builds[*]/windows/}" ] && wineserver -k >/dev/null 2>&1
echo
echo "$total_pass passed, $total_fail failed ($(elapsed))"
exit $status
