// What the end-to-end benchmark asks of its system: children on pipes, its
// own folder and the echo editor's endpoint. One POSIX and one Win32
// implementation; the measuring is portable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vemo::bench {

// What the fixed-reply floor's second form does before each read, as a
// program must that waits on more than one peer; empty where it has none
// (Windows: standard input cannot be waited on).
extern const char* const waitingReplyFloor;

// The message counts of the rate figures are divided by this: under Wine
// every pipe operation goes through the Wine server, and the full counts
// would take most of an hour.
extern const int messageDivisor;

// Process-wide set-up (POSIX: a write to a child that is gone fails instead
// of raising SIGPIPE).
void prepareProcess();

uint64_t currentProcessId();

// The folder of this program, where the bridge, the editor and the floors
// were built.
std::filesystem::path programFolder();

// A program's file name on this system ("name" or "name.exe").
std::string programFile(std::string_view name);

// An endpoint for one of the benchmark's editors, told apart by `name`: a
// socket in `folder` on POSIX, a pipe name on Windows.
std::string editorEndpoint(const std::filesystem::path& folder, std::string_view name);
// Returns once something serves the endpoint.
void waitForEndpoint(const std::string& endpoint);

// A child with pipes on standard input and output, started the way a small
// launcher starts one (posix_spawn, CreateProcessW), so that its start costs
// what it costs there. `env` adds NAME=value entries to the environment
// inherited. Any failure ends the benchmark.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void write(std::string_view bytes);
  std::string readLine();
  // Resident memory of the child now, and its peak so far, in bytes, as
  // the system counts them for the child itself (Linux: VmRSS and VmHWM in
  // its /proc status; Windows: its working set).
  long long rss() const;
  long long peakRss() const;

  struct Process;

 private:
  // Some bytes of the child's output, at least one; ends the benchmark when
  // the child ended.
  std::size_t readSome(char* data, std::size_t size);

  std::unique_ptr<Process> process_;
  std::string buffer_;
  std::size_t taken_ = 0;    // bytes of buffer_ already returned as lines
  std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no newline after taken_
};

}  // namespace vemo::bench
