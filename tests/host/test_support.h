// Helpers shared by the host, manifest and start-up tests: a captured
// standard error, a scratch folder, and the stand-in child program.
#pragma once

#include "platform/paths.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>

#ifdef _WIN32
#include <io.h>
#define VEMO_DUP _dup
#define VEMO_DUP2 _dup2
#define VEMO_CLOSE _close
#define VEMO_FILENO _fileno
#else
#include <unistd.h>
#define VEMO_DUP dup
#define VEMO_DUP2 dup2
#define VEMO_CLOSE close
#define VEMO_FILENO fileno
#endif

namespace vemo::testing {

// The launcher's reason for an editor found nowhere, as each platform words
// it: the POSIX twin names its own files and PATH.
#ifdef _WIN32
inline constexpr const char* kEditorNotFound =
    "VEMO (vemo.exe) was found neither next to vemo-mcp.exe nor as installed";
#else
inline constexpr const char* kEditorNotFound = "VEMO (vemo) was found neither next to vemo-mcp nor on PATH";
#endif

// Points a standard descriptor (1 or 2) at a temporary file for the life of
// the object, so a test sees the exact bytes written there.
class StreamCapture {
 public:
  StreamCapture(std::FILE* stream, int fd) : stream_(stream), fd_(fd) {
    std::fflush(stream_);
    file_ = std::tmpfile();
    saved_ = VEMO_DUP(fd_);
    VEMO_DUP2(VEMO_FILENO(file_), fd_);
  }
  ~StreamCapture() {
    restore();
    if (file_ != nullptr) std::fclose(file_);
  }
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;

  // Everything written so far.
  std::string text() {
    std::fflush(stream_);
    std::string bytes;
    std::rewind(file_);
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file_)) > 0) bytes.append(buffer, got);
    std::fseek(file_, 0, SEEK_END);
    return bytes;
  }

  void restore() {
    if (saved_ < 0) return;
    std::fflush(stream_);
    VEMO_DUP2(saved_, fd_);
    VEMO_CLOSE(saved_);
    saved_ = -1;
  }

 private:
  std::FILE* stream_;
  int fd_;
  std::FILE* file_ = nullptr;
  int saved_ = -1;
};

class StderrCapture : public StreamCapture {
 public:
  StderrCapture() : StreamCapture(stderr, 2) {}
};

class StdoutCapture : public StreamCapture {
 public:
  StdoutCapture() : StreamCapture(stdout, 1) {}
};

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::random_device random;
    const std::string name = "vemo-test-" + std::to_string(random()) + std::to_string(random());
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const char* name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The stand-in program built beside the test executables (tests/manifest).
inline std::filesystem::path testChildPath() {
#ifdef _WIN32
  return platformGetExePath().parent_path() / "vemo_test_child.exe";
#else
  return platformGetExePath().parent_path() / "vemo_test_child";
#endif
}

// Waits until `path` exists, for at most `limit`.
inline bool waitForFile(const std::filesystem::path& path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::error_code error;
  while (!std::filesystem::exists(path, error)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace vemo::testing
