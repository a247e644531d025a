// A child process for the end-to-end tests: started with its own argv, extra
// environment and working folder, with pipes on its standard streams, read
// line by line with time-outs. The real bridge and editor run under it.
#pragma once

#include "support/time_scale.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vemo::e2e {

using std::chrono::milliseconds;

// Generous bound for anything a test waits for: never a speed assertion, only
// a guard so a broken binary fails the test instead of hanging the suite.
// Stretched by the build's factor (support/time_scale.h).
inline const milliseconds kWait = testing::scaled(milliseconds(30000));

struct ProcessOptions {
  std::string program;            // full path of the executable
  std::vector<std::string> args;  // arguments after the program name
  // Set (or replace) these variables on top of the test's own environment.
  std::vector<std::pair<std::string, std::string>> env;
  // Remove these from the inherited environment.
  std::vector<std::string> unsetEnv;
  std::string cwd;  // empty: the test's own working folder
  // POSIX: the child's standard input and output start non-blocking, as a
  // careless parent may hand them over.
  bool nonBlockingStdio = false;
  // The child's standard output is a pipe whose reading end is closed before
  // the child starts: every write to it fails.
  bool stdoutReaderClosed = false;
  // POSIX: the standard input pipe holds 1 MiB, as the Windows harness's
  // pipes do, so that a test can leave that much unread when it closes it.
  bool largeStdinPipe = false;
};

// Bytes arriving from one of the child's output pipes, cut into lines on
// demand. Filled by a reader thread, drained by the test thread.
class LineQueue {
 public:
  void append(const char* data, size_t size);
  void finish();  // the pipe ended
  // The next line without its newline; empty optional on time-out or when
  // the pipe ended with no complete line left. After a time-out every later
  // call returns empty at once: a line that comes late would otherwise be
  // taken for the answer to the next request, and the test would go on
  // comparing each reply with the wrong request.
  std::optional<std::string> nextLine(milliseconds timeout);
  // Waits until the pipe ended; everything received, complete lines or not.
  bool waitFinished(milliseconds timeout);
  std::string everything();
  bool finished();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string buffer_;
  size_t consumed_ = 0;  // start of the first line not yet handed out
  size_t scanned_ = 0;   // bytes after consumed_ already known to hold no newline
  bool finished_ = false;
  bool outOfStep_ = false;  // a wait for a line timed out
};

class ChildProcess {
 public:
  // Starts the child; on failure returns null and sets error.
  static std::unique_ptr<ChildProcess> start(const ProcessOptions& options, std::string& error);
  ~ChildProcess();  // kills a child still running and joins the readers
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Writes the bytes, then a newline. False once the child's stdin is gone.
  bool writeLine(std::string_view line);
  bool writeRaw(std::string_view bytes);
  void closeStdin();
  // Stops reading standard output and closes our end of it, so the child's
  // next write to it fails.
  void closeStdout();
  // Stops or resumes reading standard output: while paused the child's
  // writes back up, as toward a client that stopped reading.
  void pauseStdout(bool paused);
  // The child's resident memory in bytes; 0 when it cannot be read.
  int64_t residentBytes() const;
  // The most it has held so far; 0 when it cannot be read.
  int64_t peakResidentBytes() const;

  std::optional<std::string> readLine(milliseconds timeout = kWait) { return out_.nextLine(timeout); }
  LineQueue& stdoutQueue() { return out_; }
  LineQueue& stderrQueue() { return err_; }
  // Everything the child has written to standard error so far, with CR LF
  // line ends read as LF: the C runtime on Windows writes diagnostics in text
  // mode. Standard output, the protocol, is never touched like this.
  std::string stderrText();
  // Waits until standard error holds the text (as stderrText shows it). The
  // bridge writes a diagnostic before the reply it goes with, but the two
  // pipes are read by different threads, so a test must wait for it.
  bool waitForStderr(std::string_view text, milliseconds timeout = kWait);
  // Waits for standard error to end (the child and every process that
  // inherited it are gone) and returns all of it.
  std::string stderrAtEnd(milliseconds timeout = kWait);

  // The exit status, or empty when the child still runs after the time-out.
  std::optional<int> waitForExit(milliseconds timeout = kWait);
  void kill();
  int64_t pid() const;

  struct Impl;

 private:
  explicit ChildProcess(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  LineQueue out_;
  LineQueue err_;
  friend struct Impl;
};

// Platform odds and ends the sandbox needs.
extern const char* const kExeSuffix;  // ".exe" on Windows, empty elsewhere
extern const bool kOnWindows;
std::string ownExecutableDir();
// Ends a process the tests started indirectly (an editor launched by a
// bridge). Quiet when it is already gone.
void killPid(int64_t pid);
bool pidAlive(int64_t pid);
// Processes running an executable called `fileName` from inside `folder` or
// its subfolders (editors a test's bridges started from the sandbox), so none
// outlives its test.
std::vector<int64_t> processesRunningFrom(const std::string& folder, const std::string& fileName);

}  // namespace vemo::e2e
