// Win32 test client: the named pipe itself, opened as the bridge opens it.
#include "platform/text.h"
#include "platform/win32.h"
#include "support/unique_name.h"
#include "test_client.h"

namespace vemo::editor {
namespace {

class PipeClient final : public TestClient {
 public:
  explicit PipeClient(HANDLE pipe) : pipe_(pipe) {}
  bool write(std::string_view bytes) override {
    while (!bytes.empty()) {
      DWORD written = 0;
      if (!::WriteFile(pipe_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) return false;
      bytes.remove_prefix(written);
    }
    return true;
  }
  std::optional<std::string> readLine() override {
    for (;;) {
      const size_t nl = pending_.find('\n');
      if (nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return line;
      }
      // The handle is synchronous, so read only what is already there: a
      // read blocked on a silent server could not be given up.
      if (!waitForBytes()) return std::nullopt;
      char buffer[65536];
      DWORD n = 0;
      if (!::ReadFile(pipe_.get(), buffer, sizeof buffer, &n, nullptr) || n == 0) return std::nullopt;
      pending_.append(buffer, n);
    }
  }

 private:
  // True once bytes wait in the pipe; false when it broke or stayed empty
  // for the read time limit.
  bool waitForBytes() {
    const ULONGLONG deadline = ::GetTickCount64() + kReadTimeoutMs;
    for (;;) {
      DWORD available = 0;
      if (!::PeekNamedPipe(pipe_.get(), nullptr, 0, nullptr, &available, nullptr)) return false;
      if (available > 0) return true;
      if (::GetTickCount64() >= deadline) return false;
      ::Sleep(5);
    }
  }

  ScopedHandle pipe_;
  std::string pending_;
};

}  // namespace

std::unique_ptr<TestClient> TestClient::connect(const std::string& endpoint) {
  const std::u16string name = utf8ToWide(endpoint);
  HANDLE pipe = ::CreateFileW(reinterpret_cast<const wchar_t*>(name.c_str()), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<PipeClient>(pipe);
}

std::string uniqueTestEndpoint(std::string_view tag) {
  return "\\\\.\\pipe\\" + vemo::testing::uniqueName("vemo-editor-" + std::string(tag));
}

}  // namespace vemo::editor
