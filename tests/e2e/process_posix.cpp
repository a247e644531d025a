// POSIX side of the child-process harness: posix_spawn with pipes on the
// three standard streams and one reader thread per output pipe.
#include "e2e/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace vemo::e2e {

namespace {

// The tests write to children that may have gone: a closed pipe must be a
// failed write, not the end of the test binary.
const bool kSigpipeIgnored = [] {
  // This runs once during static initialization. With SIGPIPE ignored, write() on a pipe whose
  // reader is gone returns -1 with EPIPE, and writeRaw reports that as false.
  signal(SIGPIPE, SIG_IGN);
  return true;
}();

// Setting the descriptor to -1 makes a second close a no-op. readLoop calls this on the Impl field
// itself, so closeStdin and the readers see the closed state.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// status is set by waitForExit or kill once the child is reaped. From then on kill does nothing
// and the destructor skips it.
struct ChildProcess::Impl {
  pid_t pid = -1;
  int stdinFd = -1;
  int stdoutFd = -1;
  int stderrFd = -1;
  std::optional<int> status;
  // These flags are written by the test thread and read by the reader threads on every pass, which
  // is why they are atomics.
  std::atomic<bool> stopStdout{false};
  std::atomic<bool> stopStderr{false};
  std::atomic<bool> pauseStdout{false};
  std::thread outReader;
  std::thread errReader;

  // Polls with a short period so that closeStdout can stop the reader; a
  // thread blocked in read() could not be woken by closing the descriptor.
  static void readLoop(int& fd, LineQueue& queue, std::atomic<bool>* stop, std::atomic<bool>* pause) {
    char buffer[65536];
    for (;;) {
      // The stop flag is checked between polls, so after it is set the reader ends within about
      // one 50 ms poll period.
      if (stop && stop->load()) break;
      // While paused nothing is read, so the pipe fills and the child's writes block or fail with
      // EAGAIN.
      if (pause && pause->load()) {
        ::usleep(2000);
        continue;
      }
      pollfd p{fd, POLLIN, 0};
      int ready = ::poll(&p, 1, 50);
      if (ready < 0 && errno == EINTR) continue;
      // A poll time-out only loops back so the stop and pause flags are looked at again.
      if (ready == 0) continue;
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // A read of 0 means end of file, which happens once every process holding the write end has
      // closed it. Any other failure also ends the reader.
      if (n <= 0) break;
      queue.append(buffer, static_cast<size_t>(n));
    }
    // The descriptor is closed through the reference before finish(), so the Impl field already
    // reads -1 when a waiter wakes.
    closeFd(fd);
    queue.finish();
  }

  // A normal exit gives its status. A signal gives 128 plus the signal number, as shells report
  // it, so SIGKILL (9) gives 137. Anything else gives -1.
  static int decode(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
  }
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<ChildProcess> ChildProcess::start(const ProcessOptions& options, std::string& error) {
  (void)kSigpipeIgnored;
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps every pipe end out of other children started meanwhile. The dup2 onto 0, 1 and
  // 2 in the child yields copies without the flag.
  if (pipe2(in, O_CLOEXEC) != 0) {
    error = std::string("pipe2: ") + std::strerror(errno);
    return nullptr;
  }
  if (pipe2(out, O_CLOEXEC) != 0) {
    error = std::string("pipe2: ") + std::strerror(errno);
    ::close(in[0]), ::close(in[1]);
    return nullptr;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    error = std::string("pipe2: ") + std::strerror(errno);
    ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
    return nullptr;
  }

  // The environment: the test's own, minus what is unset or replaced.
  std::vector<std::string> envStrings;
  // Each name is the text before the first '='. An inherited entry is dropped when it is unset or
  // overridden, so an overridden variable appears exactly once, with the new value.
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool drop = false;
    for (const auto& u : options.unsetEnv) drop = drop || u == name;
    for (const auto& kv : options.env) drop = drop || kv.first == name;
    if (!drop) envStrings.push_back(entry);
  }
  for (const auto& kv : options.env) envStrings.push_back(kv.first + "=" + kv.second);
  std::vector<char*> envp;
  // envp and argv point into envStrings and argStrings, which stay alive until posix_spawn has
  // returned.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argStrings;
  argStrings.push_back(options.program);
  argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // Only the child's ends are made non-blocking. The flag lives on the open file description, so
  // the child's descriptors 0 and 1 inherit it.
  if (options.nonBlockingStdio) {
    ::fcntl(in[0], F_SETFL, ::fcntl(in[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(out[1], F_SETFL, ::fcntl(out[1], F_GETFL) | O_NONBLOCK);
  }
  // With out[0] closed before spawning, no reader of the child's standard output exists. stdoutFd
  // becomes -1 and no stdout reader is started below.
  if (options.stdoutReaderClosed) closeFd(out[0]);
  // F_SETPIPE_SZ is specific to Linux. 1 << 20 is 1 MiB.
  if (options.largeStdinPipe && ::fcntl(in[1], F_SETPIPE_SZ, 1 << 20) < 0) {
    error = std::string("F_SETPIPE_SZ: ") + std::strerror(errno);
    ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]), ::close(err[0]), ::close(err[1]);
    return nullptr;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  // The child starts with default signal handling, whatever the test ignores.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Without POSIX_SPAWN_SETSIGDEF the signal set given to setsigdefault is ignored, and the child
  // would inherit the ignored SIGPIPE.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  // posix_spawn returns an errno value rather than setting errno, hence strerror(rc) below.
  int rc = posix_spawn(&pid, options.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The child's ends were closed just above on both paths, since a copy held here would keep the
  // readers from ever seeing end of file. closeFd is used for out[0] because it may already be -1.
  if (rc != 0) {
    error = "posix_spawn " + options.program + ": " + std::strerror(rc);
    ::close(in[1]), closeFd(out[0]), ::close(err[0]);
    return nullptr;
  }

  auto impl = std::make_unique<Impl>();
  impl->pid = pid;
  impl->stdinFd = in[1];
  impl->stdoutFd = out[0];
  impl->stderrFd = err[0];
  std::unique_ptr<ChildProcess> child(new ChildProcess(std::move(impl)));
  Impl* p = child->impl_.get();
  // When out[0] was closed up front there is nothing to read, so the queue is finished at once and
  // readLine returns empty without waiting.
  if (p->stdoutFd >= 0) {
    p->outReader =
        std::thread(Impl::readLoop, std::ref(p->stdoutFd), std::ref(child->out_), &p->stopStdout, &p->pauseStdout);
  } else {
    child->out_.finish();
  }
  p->errReader = std::thread(Impl::readLoop, std::ref(p->stderrFd), std::ref(child->err_), &p->stopStderr, nullptr);
  return child;
}

ChildProcess::~ChildProcess() {
  // The child is killed and reaped first, so stdin and the readers are torn down after it.
  if (!impl_->status) kill();
  closeStdin();
  // Not waiting for the pipes to end: a process the child started may still
  // hold them (under Wine an editor keeps the bridge's output pipes).
  impl_->stopStdout = true;
  impl_->stopStderr = true;
  // Joining takes at most about one poll period because the stop flags were set.
  if (impl_->outReader.joinable()) impl_->outReader.join();
  if (impl_->errReader.joinable()) impl_->errReader.join();
}

bool ChildProcess::writeRaw(std::string_view bytes) {
  while (!bytes.empty()) {
    // After closeStdin, or on a later pass, a closed stdin makes every write fail.
    if (impl_->stdinFd < 0) return false;
    ssize_t n = ::write(impl_->stdinFd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A partial write drops only the written prefix and loops. EPIPE, or a write of 0 bytes, ends
    // with false.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void ChildProcess::closeStdin() { closeFd(impl_->stdinFd); }

void ChildProcess::pauseStdout(bool paused) { impl_->pauseStdout = paused; }

namespace {
int64_t statusBytes(int64_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The value is in kB: a line "VmRSS:    2048 kB" gives 2048 * 1024 = 2097152. atoll skips the
    // blanks after the field name. A missing file or field, for example after the child is reaped,
    // gives 0.
    if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + field.size()) * 1024;
  }
  return 0;
}
}  // namespace

int64_t ChildProcess::residentBytes() const { return statusBytes(impl_->pid, "VmRSS:"); }

int64_t ChildProcess::peakResidentBytes() const { return statusBytes(impl_->pid, "VmHWM:"); }

void ChildProcess::closeStdout() {
  impl_->stopStdout = true;
  // readLoop closes the descriptor and finishes the queue on its way out, so after the join the
  // child has no reader left.
  if (impl_->outReader.joinable()) impl_->outReader.join();
}

std::optional<int> ChildProcess::waitForExit(milliseconds timeout) {
  if (impl_->status) return impl_->status;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int raw = 0;
    // The child is polled with WNOHANG every 10 ms until the deadline.
    pid_t r = ::waitpid(impl_->pid, &raw, WNOHANG);
    if (r == impl_->pid) {
      impl_->status = Impl::decode(raw);
      return impl_->status;
    }
    // A failure other than EINTR, such as ECHILD for a child that is no longer waitable, is
    // recorded as status -1.
    if (r < 0 && errno != EINTR) {
      impl_->status = -1;
      return impl_->status;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(milliseconds(10));
  }
}

void ChildProcess::kill() {
  if (impl_->status) return;
  ::kill(impl_->pid, SIGKILL);
  int raw = 0;
  while (::waitpid(impl_->pid, &raw, 0) < 0 && errno == EINTR) {
  }
  impl_->status = Impl::decode(raw);
}

int64_t ChildProcess::pid() const { return impl_->pid; }

std::string ownExecutableDir() {
  char buffer[4096];
  // readlink does not append a terminator, so the length it returns builds the string. On failure
  // the folder is ".".
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  std::string path(buffer, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

bool pidAlive(int64_t pid) {
  if (pid <= 0) return false;
  // A zombie (an editor whose parent has not reaped it) is not alive.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name in parentheses may itself contain spaces or ')', so the last ')' is taken.
  // The state letter follows it after one space, as in "123 (vemo) S ...".
  size_t close = text.rfind(')');
  // A process that is gone, or whose stat cannot be read, counts as not alive.
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  return text[close + 2] != 'Z';
}

void killPid(int64_t pid) {
  if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

std::vector<int64_t> processesRunningFrom(const std::string& folder, const std::string& fileName) {
  std::vector<int64_t> pids;
  DIR* proc = ::opendir("/proc");
  if (!proc) return pids;
  while (dirent* entry = ::readdir(proc)) {
    std::string name = entry->d_name;
    // Only all-digit entries of /proc are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    char target[4096];
    // The exe link of a process owned by another user usually cannot be read, so that process is
    // skipped.
    ssize_t n = ::readlink(("/proc/" + name + "/exe").c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    std::string exe(target, static_cast<size_t>(n));
    int64_t pid = std::stoll(name);
    // The executable's base name must equal fileName exactly: with fileName "vemo", ".../bin/vemo"
    // matches but ".../bin/xvemo" does not.
    bool named = exe.size() > fileName.size() &&
                 exe.compare(exe.size() - fileName.size(), fileName.size(), fileName) == 0 &&
                 exe[exe.size() - fileName.size() - 1] == '/';
    // Because the prefix ends with "/", the folder "/tmp/a" does not match "/tmp/ab/vemo". The
    // test binary itself and zombies are left out.
    if (named && exe.rfind(folder + "/", 0) == 0 && pid != ::getpid() && pidAlive(pid)) pids.push_back(pid);
  }
  ::closedir(proc);
  return pids;
}

const char* const kExeSuffix = "";
const bool kOnWindows = false;

}  // namespace vemo::e2e
