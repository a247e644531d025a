// Captures what the process writes to a standard descriptor (1 or 2) by
// pointing it at a temporary file for the life of the object: a test sees the
// exact bytes, as a reader on the other end of the real stream would.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#ifdef _WIN32
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace vemo::testing {

// Tests run as parallel processes; scratch names carry the process id.
inline std::string processTag() {
#ifdef _WIN32
  return std::to_string(::_getpid());
#else
  return std::to_string(::getpid());
#endif
}

class DescriptorCapture {
 public:
  explicit DescriptorCapture(int fd) : fd_(fd) {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("vemo-capture-" + processTag() + "-" + std::to_string(counter++) + "-" + std::to_string(fd) + ".txt");
    std::fflush(nullptr);
    saved_ = ::dup(fd_);
    file_ = std::fopen(path_.string().c_str(), "w+b");
    if (saved_ < 0 || file_ == nullptr) throw std::runtime_error("cannot capture a descriptor");
    ::dup2(::fileno(file_), fd_);
#ifdef _WIN32
    // Standard streams start in text mode; dup2 copied the file's binary mode.
    ::_setmode(fd_, _O_TEXT);
#endif
  }
  ~DescriptorCapture() {
    restore();
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  DescriptorCapture(const DescriptorCapture&) = delete;
  DescriptorCapture& operator=(const DescriptorCapture&) = delete;

  // Puts the descriptor back and returns every byte written meanwhile.
  std::string finish() {
    restore();
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
    std::fclose(file_);
    file_ = nullptr;
  }

  int fd_;
  int saved_ = -1;
  std::FILE* file_ = nullptr;
  std::filesystem::path path_;
};

// The C run-time writes a line feed as CR LF on Windows (text mode).
#ifdef _WIN32
inline constexpr const char* kCrtNewline = "\r\n";
#else
inline constexpr const char* kCrtNewline = "\n";
#endif

}  // namespace vemo::testing
