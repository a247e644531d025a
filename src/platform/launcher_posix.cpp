// POSIX launcher: the editor "vemo" beside the bridge or on $PATH, started in
// a session of its own with standard streams on /dev/null and no other
// descriptor of ours, so that it outlives the bridge and holds nothing of it.

#include "platform/launcher.h"

#include "platform/text.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <utility>

namespace vemo {

const char* const editorExecutableName = "vemo";

namespace {

std::string cannotStart(int code) { return fmt::format("Cannot start VEMO (error {})", static_cast<uint32_t>(code)); }

// Runs in the child between fork and exec: async-signal-safe calls only.
// `last` < 0 means every descriptor from `first` on; `maxFd` bounds the
// fallback loop for kernels without close_range.
void closeDescriptors(int first, int last, int maxFd) {
  const unsigned end = last < 0 ? ~0U : static_cast<unsigned>(last);
  if (static_cast<unsigned>(first) > end) return;
  // By number, like fork below: the C library's wrapper came with glibc
  // 2.34, and the shipped programs run on 2.31.
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), end, 0U) == 0) return;
  for (int fd = first; fd <= (last < 0 ? maxFd : last); ++fd) ::close(fd);
}

[[noreturn]] void execEditor(const char* path, char* const* argv, int errorPipe, int maxFd) {
  // Dispositions and masks of ours (SIGPIPE ignored) would survive exec.
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &standard, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  // With a standard stream closed in the bridge, the pipe may sit on 0 to 2,
  // where /dev/null is about to go.
  if (errorPipe <= STDERR_FILENO) errorPipe = ::fcntl(errorPipe, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
  }
  // Everything above the standard streams goes, except the pipe that tells
  // the parent why exec failed (it closes itself on a successful exec).
  closeDescriptors(STDERR_FILENO + 1, errorPipe - 1, maxFd);
  closeDescriptors(errorPipe + 1, -1, maxFd);
  if (null >= 0) ::execv(path, argv);
  const int code = errno;
  [[maybe_unused]] ssize_t ignored = ::write(errorPipe, &code, sizeof code);
  ::_exit(127);
}

bool waitForExit(pid_t pid, uint32_t waitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (done < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Still running: it is left running, and someone must still collect its
  // exit status, or it would linger as a zombie for as long as we run.
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
  }
  return false;
}

}  // namespace

struct StartedEditor::Native {
  explicit Native(int fd) : pidfd(fd) {}
  ~Native() { ::close(pidfd); }
  Native(const Native&) = delete;
  Native& operator=(const Native&) = delete;
  int pidfd;
};

StartedEditor::StartedEditor() = default;
StartedEditor::~StartedEditor() = default;

bool StartedEditor::running() const {
  if (!native_) return false;
  // A pidfd turns readable once the process has ended, zombie or reaped.
  pollfd exited{native_->pidfd, POLLIN, 0};
  return ::poll(&exited, 1, 0) == 0;
}

void StartedEditor::reset() { native_.reset(); }

int StartedEditor::exitDescriptor() const { return native_ ? native_->pidfd : -1; }

void* StartedEditor::exitHandle() const { return nullptr; }

void StartedEditor::adopt(std::unique_ptr<Native> native) { native_ = std::move(native); }

std::filesystem::path findEditorInAppPaths() {
  const char* search = std::getenv("PATH");
  if (search == nullptr) return {};
  std::string_view rest(search);
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    // An empty entry would mean the current folder, and a relative one a
    // folder below it, which whoever started us chose, not the user who
    // installed the editor.
    if (!folder.empty() && folder.front() == '/') {
      std::filesystem::path candidate = std::filesystem::path(std::string(folder)) / editorExecutableName;
      struct stat info {};
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return {};
}

std::string whyEditorCannotStart(const std::filesystem::path& executable) {
  if (::access(executable.c_str(), X_OK) != 0) return cannotStart(errno);
  // O_NONBLOCK: a FIFO put in its place must not hold the check.
  const int fd = ::open(executable.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};  // execute-only: exec may still run it
  char head[4] = {};
  ssize_t got = 0;
  do {
    got = ::read(fd, head, sizeof head);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got >= 2 && head[0] == '#' && head[1] == '!') return {};
  if (got == 4 && head[0] == '\x7f' && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') return {};
  // What execv answers for an empty file or text without "#!".
  return cannotStart(ENOEXEC);
}

bool launchExecutable(const std::filesystem::path& executable, const std::vector<std::string>& args,
                      std::optional<uint32_t> waitMs, std::string& error, StartedEditor* started,
                      const std::function<void()>& waiting) {
  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls are allowed in a process with threads.
  std::vector<std::string> strings;
  strings.reserve(args.size() + 1);
  strings.push_back(executable.native());
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(strings.size() + 1);
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  rlimit limit{};
  int maxFd = 65535;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 1048576) {
    maxFd = static_cast<int>(limit.rlim_cur) - 1;
  }

  int errorPipe[2];
  if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
    error = cannotStart(errno);
    return false;
  }
  const bool wait = waitMs.has_value();
  // Without a wait the editor is a grandchild: its pid comes back here.
  int pidPipe[2] = {-1, -1};
  if (!wait && ::pipe2(pidPipe, O_CLOEXEC) != 0) pidPipe[0] = pidPipe[1] = -1;
  const pid_t child = ::fork();
  if (child < 0) {
    const int code = errno;
    ::close(errorPipe[0]);
    ::close(errorPipe[1]);
    if (pidPipe[0] >= 0) ::close(pidPipe[0]);
    if (pidPipe[1] >= 0) ::close(pidPipe[1]);
    error = cannotStart(code);
    return false;
  }
  if (child == 0) {
    ::close(errorPipe[0]);
    ::setsid();
    if (!wait) {
      // Nobody will wait for the editor: the intermediate process ends at
      // once, and the editor, orphaned, is collected by init, not by us.
      // The bare system call, since this process is the copy of one that had
      // threads and fork() would run the C library's handlers (glibc's own
      // async-signal-safe _Fork came with 2.34, after the shipped programs'
      // floor). Only async-signal-safe calls follow it, then exec.
      const auto editor = static_cast<pid_t>(::syscall(SYS_clone, static_cast<long>(SIGCHLD), 0L, 0L, 0L, 0L));
      if (editor < 0) {
        const int code = errno;
        [[maybe_unused]] ssize_t ignored = ::write(errorPipe[1], &code, sizeof code);
        ::_exit(127);
      }
      if (editor > 0) {
        [[maybe_unused]] ssize_t ignored = ::write(pidPipe[1], &editor, sizeof editor);
        ::_exit(0);
      }
    }
    execEditor(argv[0], argv.data(), errorPipe[1], maxFd);
  }
  ::close(errorPipe[1]);
  pid_t editor = -1;
  if (!wait) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (pidPipe[1] >= 0) ::close(pidPipe[1]);
    if (pidPipe[0] >= 0) {
      pid_t got = -1;
      if (::read(pidPipe[0], &got, sizeof got) == static_cast<ssize_t>(sizeof got)) editor = got;
      ::close(pidPipe[0]);
    }
  }
  // The pipe ends at the editor's exec (close-on-exec) or carries errno.
  int code = 0;
  ssize_t got;
  do {
    got = ::read(errorPipe[0], &code, sizeof code);
  } while (got < 0 && errno == EINTR);
  ::close(errorPipe[0]);
  if (got == static_cast<ssize_t>(sizeof code)) {
    if (wait) {
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }
    error = cannotStart(code);
    return false;
  }
  if (!wait) {
    if (started != nullptr && editor > 0) {
      // By number: the C library header of this era lacks C linkage for it.
      const int watch = static_cast<int>(::syscall(SYS_pidfd_open, editor, 0));
      if (watch >= 0) started->adopt(std::make_unique<StartedEditor::Native>(watch));
    }
    return true;
  }
  if (waiting) waiting();
  if (!waitForExit(child, *waitMs)) {
    error = "VEMO failed to write the MCP manifest";
    return false;
  }
  return true;
}

}  // namespace vemo
