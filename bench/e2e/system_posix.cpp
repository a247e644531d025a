// POSIX: children through posix_spawn, the echo editor on a Unix socket.

#include "system.h"

#include <fmt/format.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vemo::bench {

// A non-empty name, so the reply floor's poll form is measured here: standard input can be waited
// on with poll on POSIX.
const char* const waitingReplyFloor = "poll+read";

// Full message counts on this platform.
const int messageDivisor = 1;

void prepareProcess() { std::signal(SIGPIPE, SIG_IGN); }

uint64_t currentProcessId() { return static_cast<uint64_t>(::getpid()); }

// Reads the resolved path of the running executable from /proc, which is Linux-specific; its
// parent folder is returned.
std::filesystem::path programFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

std::string programFile(std::string_view name) { return std::string(name); }

std::string editorEndpoint(const std::filesystem::path& folder, std::string_view name) {
  return (folder / fmt::format("{}.sock", name)).string();
}

// Only the socket path's existence is checked, every 5 ms and with no time limit; the path appears
// when the editor binds its socket.
void waitForEndpoint(const std::string& endpoint) {
  while (!std::filesystem::exists(endpoint)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

struct Child::Process {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
};

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env)
    : process_(std::make_unique<Process>()) {
  int in[2], out[2];
  // Close-on-exec keeps these pipe ends out of every spawned child; the dup2 actions below give
  // the child copies on 0 and 1 without that flag.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  // The added entries come before the inherited ones, so an added NAME comes first for any lookup
  // that takes the first match.
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  // posix_spawn does no PATH search, so argv[0] must be a path to the program.
  if (::posix_spawn(&process_->pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) std::abort();
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  process_->in = in[1];
  process_->out = out[0];
}

Child::~Child() {
  // Input is closed before the kill, and waitpid reaps the child.
  if (process_->in >= 0) ::close(process_->in);
  ::kill(process_->pid, SIGKILL);
  ::waitpid(process_->pid, nullptr, 0);
  ::close(process_->out);
}

void Child::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t done = ::write(process_->in, bytes.data(), bytes.size());
    // With SIGPIPE ignored, a write to a child that is gone fails here and aborts.
    if (done <= 0) std::abort();
    bytes.remove_prefix(static_cast<std::size_t>(done));
  }
}

std::size_t Child::readSome(char* data, std::size_t size) {
  const ssize_t got = ::read(process_->out, data, size);
  if (got <= 0) {
    std::fprintf(stderr, "bench: a child ended early\n");
    std::exit(1);
  }
  return static_cast<std::size_t>(got);
}

namespace {

// One "Vm...:" line of a process's status, in bytes.
long long statusBytes(pid_t pid, std::string_view field) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line)) {
    // The rfind test matches the field only as a prefix; atoll skips the spaces and stops at "
    // kB", so "VmRSS:   1234 kB" gives 1234 * 1024 = 1263616. A missing field or unreadable file
    // gives 0.
    if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + field.size()) * 1024;
  }
  return 0;
}

}  // namespace

long long Child::rss() const { return statusBytes(process_->pid, "VmRSS:"); }

long long Child::peakRss() const { return statusBytes(process_->pid, "VmHWM:"); }

}  // namespace vemo::bench
