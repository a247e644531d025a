// Captures what the process writes to a standard descriptor (1 or 2) by
// pointing it at a temporary file for the life of the object: a test sees the
// exact bytes, as a reader on the other end of the real stream would.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace vemo::testing {

// How line feeds reach the file. Binary keeps the bytes as written; AsConsole
// keeps the translation the C run-time applies to a standard stream (CR LF on
// Windows, nothing elsewhere), for tests of text written through the CRT.
enum class LineEnds { Binary, AsConsole };

class StreamCapture {
 public:
  explicit StreamCapture(int fd, LineEnds lineEnds = LineEnds::Binary);
  ~StreamCapture();
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;

  // Everything written so far; the capture goes on.
  std::string text();
  // Puts the descriptor back and returns every byte written meanwhile.
  std::string finish();
  // Puts the descriptor back; text() still returns what was captured.
  void restore();

 private:
  int fd_;
  int saved_ = -1;
  std::FILE* file_ = nullptr;
  std::filesystem::path path_;
};

class StderrCapture : public StreamCapture {
 public:
  StderrCapture() : StreamCapture(2) {}
};

class StdoutCapture : public StreamCapture {
 public:
  StdoutCapture() : StreamCapture(1) {}
};

// The platform half: the run-time's descriptor calls.
namespace capture_detail {
int duplicate(int fd);
void redirect(int from, int to);
void close(int fd);
int descriptorOf(std::FILE* file);
void translateAsConsole(int fd);
}  // namespace capture_detail

}  // namespace vemo::testing
