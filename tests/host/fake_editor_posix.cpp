/*
 * Serves the fake editor over a Unix stream socket in a scratch directory. The constructor binds
 * and listens, accept waits for the bridge to connect, and receive polls the one connection before
 * each read, so a silent bridge gives "<timeout>" instead of a hang.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include "host/fake_editor.h"
#include "support/scratch_dir.h"
#include "support/time_scale.h"
#include "support/unique_name.h"

namespace vemo {

namespace {
// How long the bridge gets to connect or to send: a guard, not a measure.
const int kPollMs = static_cast<int>(testing::scaled(std::chrono::milliseconds(10000)).count());
}  // namespace

struct FakeEditor::Endpoint {
  testing::ScratchDir dir;
  int listener = -1;
  int peer = -1;
};

FakeEditor::FakeEditor() : io_(std::make_unique<Endpoint>()), endpoint_((io_->dir / "editor.sock").string()) {
  io_->listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // At most one byte less than sun_path holds is copied, so the zeroed address keeps the path
  // terminated.
  endpoint_.copy(address.sun_path, sizeof address.sun_path - 1);
  ::bind(io_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(io_->listener, 4);
}

FakeEditor::~FakeEditor() {
  hangUp();
  ::close(io_->listener);
}

bool FakeEditor::accept() {
  pollfd wait{io_->listener, POLLIN, 0};
  if (::poll(&wait, 1, kPollMs) != 1) return false;
  io_->peer = ::accept(io_->listener, nullptr, nullptr);
  return io_->peer >= 0;
}

void FakeEditor::write(const std::string& bytes) {
  // MSG_NOSIGNAL makes a send to a departed bridge fail, which the assertion reports, instead of
  // raising SIGPIPE.
  ASSERT_EQ(::send(io_->peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

void FakeEditor::hangUp() {
  if (io_->peer >= 0) ::close(io_->peer);
  io_->peer = -1;
}

std::optional<std::string> FakeEditor::receive() {
  pollfd wait{io_->peer, POLLIN, 0};
  if (::poll(&wait, 1, kPollMs) != 1) return "<timeout>";
  char buffer[4096];
  const ssize_t got = ::recv(io_->peer, buffer, sizeof buffer, 0);
  // Zero means the bridge closed its end and a negative result is a failure; both are reported as
  // closed.
  if (got <= 0) return "<closed>";
  pending_.append(buffer, static_cast<std::size_t>(got));
  return std::nullopt;
}

std::string missingEndpoint() {
  return (std::filesystem::temp_directory_path() / testing::uniqueName("vemo-host-test")).string();
}

}  // namespace vemo
