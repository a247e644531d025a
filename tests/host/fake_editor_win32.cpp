/*
 * Serves the fake editor over a byte-mode named pipe with a single instance. Every call blocks, so
 * receive has no timeout and reports only "<closed>".
 */
#include "host/fake_editor.h"
#include "platform/win32.h"
#include "support/unique_name.h"

namespace vemo {

struct FakeEditor::Endpoint {
  HANDLE pipe = INVALID_HANDLE_VALUE;
};

FakeEditor::FakeEditor()
    : io_(std::make_unique<Endpoint>()), endpoint_("\\\\.\\pipe\\" + testing::uniqueName("vemo-host-test")) {
  // Widens each char to a wchar_t as it stands.
  const std::wstring name(endpoint_.begin(), endpoint_.end());
  io_->pipe = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                                 65536, 65536, 0, nullptr);
}

FakeEditor::~FakeEditor() { hangUp(); }

// ERROR_PIPE_CONNECTED means the bridge connected between creation and this call, which still
// counts as accepted.
bool FakeEditor::accept() { return ::ConnectNamedPipe(io_->pipe, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED; }

void FakeEditor::write(const std::string& bytes) {
  DWORD done = 0;
  ::WriteFile(io_->pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
}

void FakeEditor::hangUp() {
  if (io_->pipe == INVALID_HANDLE_VALUE) return;
  // Disconnecting throws away what the bridge has not read yet; a real
  // editor that closes its end leaves it to be read.
  ::FlushFileBuffers(io_->pipe);
  ::DisconnectNamedPipe(io_->pipe);
  ::CloseHandle(io_->pipe);
  // Once marked invalid, the destructor's hangUp after an explicit one does nothing.
  io_->pipe = INVALID_HANDLE_VALUE;
}

std::optional<std::string> FakeEditor::receive() {
  char buffer[4096];
  DWORD got = 0;
  // A failed read and a zero-byte read both count as the bridge having closed.
  if (!::ReadFile(io_->pipe, buffer, sizeof buffer, &got, nullptr) || got == 0) return "<closed>";
  pending_.append(buffer, got);
  return std::nullopt;
}

std::string missingEndpoint() { return "\\\\.\\pipe\\" + testing::uniqueName("vemo-host-test"); }

}  // namespace vemo
