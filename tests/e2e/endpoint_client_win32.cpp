// Windows side of the endpoint client: the named pipe opened for overlapped
// I/O, read by one thread.
#include "e2e/endpoint_client.h"

#include "e2e/wide_text_win32.h"
#include "platform/win32.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace vemo::e2e {

struct EndpointClient::Impl {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  HANDLE readEvent = nullptr;
  HANDLE writeEvent = nullptr;
  std::thread reader;
  std::atomic<bool> readerDone{false};
};

std::unique_ptr<EndpointClient> EndpointClient::connect(const std::string& endpoint, std::string& error) {
  HANDLE pipe = CreateFileW(widen(endpoint).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    error = "CreateFileW " + endpoint + " failed (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  std::unique_ptr<EndpointClient> client(new EndpointClient());
  client->impl_ = std::make_unique<Impl>();
  Impl* impl = client->impl_.get();
  impl->pipe = pipe;
  impl->readEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  impl->writeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Overlapped I/O: on a synchronous handle a blocked read would hold up
  // every write on it.
  impl->reader = std::thread([impl, queue = &client->in_] {
    std::string buffer(65536, '\0');
    for (;;) {
      OVERLAPPED ov{};
      ov.hEvent = impl->readEvent;
      DWORD got = 0;
      if (!ReadFile(impl->pipe, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &ov) &&
          GetLastError() != ERROR_IO_PENDING)
        break;
      if (!GetOverlappedResult(impl->pipe, &ov, &got, TRUE) || got == 0) break;
      queue->append(buffer.data(), got);
    }
    queue->finish();
    impl->readerDone = true;
  });
  return client;
}

EndpointClient::~EndpointClient() {
  // One cancel only ends a read already pending: a reader between two reads
  // would start the next one after it and block for good. So cancel until
  // the reader has seen a failed read and left.
  while (impl_->reader.joinable() && !impl_->readerDone) {
    CancelIoEx(impl_->pipe, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (impl_->reader.joinable()) impl_->reader.join();
  CloseHandle(impl_->pipe);
  CloseHandle(impl_->readEvent);
  CloseHandle(impl_->writeEvent);
}

bool EndpointClient::writeLine(std::string_view line) {
  std::string bytes(line);
  bytes.push_back('\n');
  size_t done = 0;
  while (done < bytes.size()) {
    OVERLAPPED ov{};
    ov.hEvent = impl_->writeEvent;
    DWORD piece = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
    DWORD written = 0;
    if (!WriteFile(impl_->pipe, bytes.data() + done, piece, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING)
      return false;
    if (!GetOverlappedResult(impl_->pipe, &ov, &written, TRUE)) return false;
    done += written;
  }
  return true;
}

void removeEndpointLeftovers(const std::string&) {}

std::optional<std::filesystem::path> endpointSocketFile(const std::string&) { return std::nullopt; }

}  // namespace vemo::e2e
