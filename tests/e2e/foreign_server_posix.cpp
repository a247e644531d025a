// POSIX: the test binary, re-run with VEMO_E2E_FOREIGN_SOCKET set, becomes
// uid 65534 before it creates its socket, so SO_PEERCRED shows that uid to
// whoever connects. The switch is read by a static initialiser, before
// GoogleTest starts, and the child never returns into the test runner.
#include "e2e/foreign_server.h"

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vemo::e2e {

namespace {

constexpr const char* kSwitch = "VEMO_E2E_FOREIGN_SOCKET";

[[noreturn]] void serveAsForeignUser(const char* path) {
  auto fail = [](const char* what) {
    std::printf("failed %s: %s\n", what, std::strerror(errno));
    std::fflush(stdout);
    std::_Exit(2);
  };
  // Still root here: make the socket's folder the other user's own.
  std::string folder(path);
  folder.resize(folder.rfind('/'));
  mkdir(folder.c_str(), 0755);
  if (chown(folder.c_str(), kForeignUid, kForeignUid) != 0) fail("chown");
  if (setgroups(0, nullptr) != 0) fail("setgroups");
  if (setgid(kForeignUid) != 0) fail("setgid");
  if (setuid(kForeignUid) != 0) fail("setuid");
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) fail("socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  unlink(path);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind");
  if (listen(listener, 4) != 0) fail("listen");
  std::printf("listening\n");
  std::fflush(stdout);
  // Bounded: a bridge that never comes must not leave this child behind.
  pollfd waitForClient{listener, POLLIN, 0};
  if (poll(&waitForClient, 1, 30000) != 1) fail("poll (no client)");
  int client = accept(listener, nullptr, nullptr);
  if (client < 0) fail("accept");
  size_t received = 0;
  char buffer[4096];
  for (;;) {
    pollfd p{client, POLLIN, 0};
    if (poll(&p, 1, 30000) != 1) break;
    ssize_t n = recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received += static_cast<size_t>(n);
  }
  std::printf("received %zu\n", received);
  std::fflush(stdout);
  unlink(path);
  std::_Exit(0);
}

const bool kChildMode = [] {
  if (const char* path = std::getenv(kSwitch); path && *path) serveAsForeignUser(path);
  return false;
}();

}  // namespace

bool foreignServerPossible(std::string& reason) {
  if (geteuid() != 0) {
    reason = "needs root to run a helper process as uid 65534 (CI runs the suite as root)";
    return false;
  }
  return true;
}

std::unique_ptr<ChildProcess> startForeignServer(const std::string& socketPath, std::string& error) {
  (void)kChildMode;
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    error = "cannot read /proc/self/exe";
    return nullptr;
  }
  ProcessOptions options;
  options.program.assign(self, static_cast<size_t>(n));
  options.env = {{kSwitch, socketPath}};
  return ChildProcess::start(options, error);
}

}  // namespace vemo::e2e
