// Windows endpoint: the named pipe itself, duplex, byte mode, overlapped,
// default security (the creator's user owns it, which is what the bridge
// checks), one new instance per client.
#include "endpoint.h"

#include <algorithm>

#include "event_log.h"
#include "platform/text.h"
#include "platform/win32.h"

namespace vemo::editor {
namespace {

constexpr DWORD pipeBufferBytes = 65536;

// Waits for one overlapped operation started on `pipe`; the byte count, or
// nothing on failure.
bool finishOverlapped(HANDLE pipe, OVERLAPPED& overlapped, BOOL started, DWORD& bytes) {
  if (!started && ::GetLastError() != ERROR_IO_PENDING) return false;
  return ::GetOverlappedResult(pipe, &overlapped, &bytes, TRUE) != 0;
}

class PipeStream final : public IByteStream {
 public:
  explicit PipeStream(ScopedHandle pipe)
      : pipe_(std::move(pipe)),
        readEvent_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        writeEvent_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  size_t read(char* buffer, size_t size) override {
    if (!pipe_) return 0;
    OVERLAPPED overlapped{};
    overlapped.hEvent = readEvent_.get();
    DWORD bytes = 0;
    const BOOL started =
        ::ReadFile(pipe_.get(), buffer, static_cast<DWORD>(std::min<size_t>(size, 0x7FFFFFFF)), nullptr, &overlapped);
    if (!finishOverlapped(pipe_.get(), overlapped, started, bytes)) return 0;
    return bytes;
  }

  bool writeAll(std::string_view bytes) override {
    if (!pipe_) return false;
    while (!bytes.empty()) {
      const DWORD piece = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 20));
      OVERLAPPED overlapped{};
      overlapped.hEvent = writeEvent_.get();
      DWORD written = 0;
      const BOOL started = ::WriteFile(pipe_.get(), bytes.data(), piece, nullptr, &overlapped);
      if (!finishOverlapped(pipe_.get(), overlapped, started, written)) return false;
      bytes.remove_prefix(written);
    }
    return true;
  }

  // Closing the handle without DisconnectNamedPipe lets the client still
  // read what was written; a disconnect would throw those bytes away.
  void close() override { pipe_.reset(); }

 private:
  ScopedHandle pipe_;
  ScopedHandle readEvent_;
  ScopedHandle writeEvent_;
};

class PipeListener final : public EndpointListener {
 public:
  PipeListener(std::wstring name, ScopedHandle first)
      : name_(std::move(name)),
        instance_(std::move(first)),
        connectEvent_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  std::unique_ptr<IByteStream> accept(int timeoutMs) override {
    for (;;) {
      if (!instance_ && !createInstance()) {
        // Could not make a new instance (out of resources): try again
        // shortly rather than give up serving.
        ::Sleep(50);
        if (timeoutMs >= 0) return nullptr;
        continue;
      }
      if (!pending_) {
        ::ResetEvent(connectEvent_.get());
        overlapped_ = OVERLAPPED{};
        overlapped_.hEvent = connectEvent_.get();
        if (::ConnectNamedPipe(instance_.get(), &overlapped_)) {
          return takeInstance();
        }
        const DWORD error = ::GetLastError();
        if (error == ERROR_PIPE_CONNECTED) return takeInstance();  // connected between create and connect
        if (error != ERROR_IO_PENDING) {
          replaceInstance();
          continue;
        }
        pending_ = true;
      }
      const DWORD waited =
          ::WaitForSingleObject(connectEvent_.get(), timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
      if (waited == WAIT_TIMEOUT) return nullptr;  // the connect stays pending for the next call
      DWORD unused = 0;
      pending_ = false;
      if (::GetOverlappedResult(instance_.get(), &overlapped_, &unused, FALSE)) return takeInstance();
      // The client went away before we saw it; start over with a new instance.
      replaceInstance();
    }
  }

  void stopNewConnections() override {}

  void withdraw() override {
    if (pending_) {
      ::CancelIoEx(instance_.get(), &overlapped_);
      DWORD unused = 0;
      ::GetOverlappedResult(instance_.get(), &overlapped_, &unused, TRUE);
      pending_ = false;
    }
    instance_.reset();
  }

 private:
  bool createInstance() {
    instance_.reset(::CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                       PIPE_UNLIMITED_INSTANCES, pipeBufferBytes, pipeBufferBytes, 0, nullptr));
    return instance_.valid();
  }

  // Makes the next instance before this one is closed, so that the pipe
  // never lacks an instance: a client arriving in between would otherwise
  // find no pipe at all (error 2) and take the editor for not running.
  void replaceInstance() {
    const ScopedHandle old = std::move(instance_);
    createInstance();
  }

  // Hands the connected instance to its connection and gets the next one
  // ready at once, so a bridge connecting meanwhile does not find the pipe busy.
  std::unique_ptr<IByteStream> takeInstance() {
    auto stream = std::make_unique<PipeStream>(std::move(instance_));
    createInstance();
    return stream;
  }

  std::wstring name_;
  ScopedHandle instance_;
  ScopedHandle connectEvent_;
  OVERLAPPED overlapped_{};
  bool pending_ = false;
};

}  // namespace

std::unique_ptr<EndpointListener> EndpointListener::open(const std::string& endpoint, EventLog&, std::string& error) {
  std::wstring name;
  try {
    const std::u16string wide = utf8ToWide(endpoint);
    name.assign(wide.begin(), wide.end());
  } catch (const std::exception&) {
    error = "the endpoint name is not valid UTF-8";
    return nullptr;
  }
  // FILE_FLAG_FIRST_PIPE_INSTANCE: when another editor already serves this
  // name, fail instead of quietly sharing the name with it.
  ScopedHandle first(::CreateNamedPipeW(name.c_str(),
                                        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                        PIPE_UNLIMITED_INSTANCES, pipeBufferBytes, pipeBufferBytes, 0, nullptr));
  if (!first) {
    error = formatLastError("CreateNamedPipeW");
    return nullptr;
  }
  return std::make_unique<PipeListener>(std::move(name), std::move(first));
}

}  // namespace vemo::editor
