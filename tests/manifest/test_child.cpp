// A stand-in program for tests that start processes: it exits with a given
// status, lingers, reports how it was started, holds the manifest lock, or
// plays the editor writing its manifest.
//
//   --exit N                 exit with status N
//   --report FILE            write what it inherited to FILE, then exit 0
//   --while FILE MS ...      wait while FILE exists (at most MS), then do the
//                            rest of the command line: the test says when a
//                            child goes on by removing FILE, so no test
//                            guesses how long a child runs, and a test that
//                            ends early (its folder removed) lets it go too
//   --hold-lock READY MS     take the manifest lock, create READY, hold the
//                            lock while READY exists (at most MS)
//   --die-with-lock READY    take the manifest lock, create READY, die holding it
//   --write-mcp-manifest P   write a manifest at P; VEMO_TEST_CHILD_MANIFEST
//                            "fail" exits 1 instead, "stale" writes version 0.1
//   (nothing)                exit 2, after VEMO_TEST_CHILD_LINGER_MS when set
//                            (an editor started without arguments that runs
//                            on and never listens)

#include "version/version.h"
#include "manifest/child_report.h"
#include "manifest/freshness.h"
#include "platform/paths.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

void touch(const char* path) { std::ofstream(path, std::ios::binary) << "ready"; }

void sleepMs(const char* ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms))); }

// Looks without opening: on Windows a file we held open could not be
// removed by the test.
void waitWhileFileExists(const char* path, const char* ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(ms));
  std::error_code error;
  while (std::filesystem::exists(path, error) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int writeManifest(const char* path) {
  const char* mode = std::getenv("VEMO_TEST_CHILD_MANIFEST");
  const std::string behaviour = mode == nullptr ? "good" : mode;
  if (behaviour == "fail") return 1;
  const std::string version = behaviour == "stale" ? "0.1" : vemo::bridgeVersion();
  const std::string stamp = vemo::executableStamp(vemo::platformGetExePath());
  std::ofstream(path, std::ios::binary) << fmt::format(
      R"({{"format":1,"version":"{}","executable_stamp":"{}","server":{{"name":"vemo"}},)"
      R"("profiles":[{{"name":"core","tools":[{{"name":"t","inputSchema":{{"type":"object"}}}}]}}]}})",
      version, stamp);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    if (const char* linger = std::getenv("VEMO_TEST_CHILD_LINGER_MS")) sleepMs(linger);
    return 2;
  }
  if (argc >= 5 && std::strcmp(argv[1], "--while") == 0) {
    waitWhileFileExists(argv[2], argv[3]);
    argv += 3;
    argc -= 3;
  }
  const std::string command = argv[1];
  if (command == "--exit" && argc == 3) return std::atoi(argv[2]);
  if (command == "--report" && argc == 3) {
    // Written aside and renamed, so the test never reads half of it.
    const std::string temporary = std::string(argv[2]) + ".part";
    const std::string text = vemo::testing::childStartReport();  // before the file is opened, which is a descriptor too
    std::ofstream(temporary, std::ios::binary) << text;
    std::rename(temporary.c_str(), argv[2]);
    return 0;
  }
  if (command == "--hold-lock" && argc == 4) {
    const vemo::ManifestLock lock;
    touch(argv[2]);
    waitWhileFileExists(argv[2], argv[3]);
    return lock.owned() ? 0 : 3;
  }
  if (command == "--die-with-lock" && argc == 3) {
    const vemo::ManifestLock lock;
    touch(argv[2]);
    std::fflush(nullptr);
    std::_Exit(lock.owned() ? 0 : 3);  // no destructor: the lock is left behind
  }
  if (command == "--write-mcp-manifest" && argc == 3) return writeManifest(argv[2]);
  return 2;
}
