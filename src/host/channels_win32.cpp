// Windows byte channels: blocking ReadFile/WriteFile on the standard handles,
// and the editor's named pipe with overlapped I/O so that the reader's read
// can be cancelled while the main thread writes on the same handle.

#include "host/channels.h"

#include "host/bridge_host.h"
#include "host/channels_detail.h"
#include "platform/diagnostics.h"
#include "platform/text.h"
#include "platform/win32.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

namespace vemo {

struct PipeConnection {
  ScopedHandle pipe;
  ScopedHandle readEvent;   // used only by the reader's reads
  ScopedHandle writeEvent;  // used only by the main thread's writes
  std::thread reader;
  std::atomic<bool> closing{false};
  std::atomic<bool> readerDone{false};
};

namespace {

void runPipeReader(PipeConnection* connection, MCPBridgeHost* host, uint64_t generation) {
  std::vector<char> buffer(readChunkBytes);
  const HANDLE pipe = connection->pipe.get();
  while (!connection->closing.load()) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = connection->readEvent.get();
    if (!::ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &overlapped) &&
        ::GetLastError() != ERROR_IO_PENDING) {
      break;
    }
    DWORD got = 0;
    if (!::GetOverlappedResult(pipe, &overlapped, &got, TRUE) || got == 0) break;
    host->postEvent(BridgeEventKind::EditorData, std::string(buffer.data(), got), generation);
  }
  buffer = {};
  host->postEvent(BridgeEventKind::EditorClosed, std::string(), generation);
  connection->readerDone.store(true);
}

std::vector<unsigned char> processUserSid(HANDLE process) {
  std::vector<unsigned char> result;
  ScopedHandle token;
  if (!::OpenProcessToken(process, TOKEN_QUERY, token.receive())) {
    reportError(formatLastError("OpenProcessToken"));
    return result;
  }
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> info(size);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, info.data(), size, &size)) {
    reportError(formatLastError("GetTokenInformation"));
    return result;
  }
  const PSID sid = reinterpret_cast<const TOKEN_USER*>(info.data())->User.Sid;
  result.resize(::GetLengthSid(sid));
  if (!::CopySid(static_cast<DWORD>(result.size()), result.data(), sid)) {
    reportError(formatLastError("CopySid"));
    result.clear();
  }
  return result;
}

// Only an instance of our own user may receive the assistant's messages.
bool isPipeServerSameUser(HANDLE pipe) {
  if (const auto& check = pipeOwnerCheckOverride()) return check();
  ULONG serverId = 0;
  if (!::GetNamedPipeServerProcessId(pipe, &serverId)) {
    reportError(formatLastError("GetNamedPipeServerProcessId"));
    return false;
  }
  ScopedHandle server(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, serverId));
  if (!server) {
    reportError(formatLastError("OpenProcess"));
    return false;
  }
  std::vector<unsigned char> serverSid = processUserSid(server.get());
  server.reset();
  std::vector<unsigned char> ownSid = processUserSid(::GetCurrentProcess());
  return !serverSid.empty() && !ownSid.empty() && ::EqualSid(serverSid.data(), ownSid.data());
}

HANDLE openPipeHandle(const std::wstring& name) {
  return ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                       nullptr);
}

}  // namespace

void prepareChannels() {}

void runStdinReader(MCPBridgeHost& host) {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  std::vector<char> buffer(readChunkBytes);
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(input, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) || got == 0) break;
    host.postEvent(BridgeEventKind::ClientData, std::string(buffer.data(), got), 0);
  }
  buffer = {};
  host.postEvent(BridgeEventKind::ClientClosed, std::string(), 0);
}

bool startPipeReader(PipeConnection& connection, MCPBridgeHost& host, uint64_t generation, std::string& error) {
  try {
    connection.reader = std::thread(runPipeReader, &connection, &host, generation);
    return true;
  } catch (const std::system_error& e) {
    error = fmt::format("cannot start the pipe reader: {}", e.what());
    return false;
  }
}

void writeToClient(std::string_view message) {
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const bool written = writeLineInPieces(message, [output](const char* data, std::size_t size) -> long long {
    DWORD done = 0;
    if (!::WriteFile(output, data, static_cast<DWORD>(size), &done, nullptr)) return -1;
    return done;
  });
  // The assistant's host is gone: nothing is left to do, and unwinding could
  // only block on threads that wait for it.
  if (!written) std::_Exit(0);
}

bool writeToEditor(PipeConnection& connection, std::string_view message) {
  const HANDLE pipe = connection.pipe.get();
  return writeLineInPieces(message, [&connection, pipe](const char* data, std::size_t size) -> long long {
    OVERLAPPED overlapped{};
    overlapped.hEvent = connection.writeEvent.get();
    if (!::WriteFile(pipe, data, static_cast<DWORD>(size), nullptr, &overlapped) &&
        ::GetLastError() != ERROR_IO_PENDING) {
      return -1;
    }
    DWORD done = 0;
    if (!::GetOverlappedResult(pipe, &overlapped, &done, TRUE)) return -1;
    return done;
  });
}

void closePipeConnection(PipeConnection* connection) {
  if (connection == nullptr) return;
  if (connection->reader.joinable()) {
    // CancelIoEx reaches only a read that has been started. A reader between
    // two reads would start a fresh one after a single cancel and block the
    // join for good, so it is told to stop and cancelled until it has ended.
    connection->closing.store(true);
    while (!connection->readerDone.load()) {
      ::CancelIoEx(connection->pipe.get(), nullptr);
      if (!connection->readerDone.load()) ::Sleep(1);
    }
    connection->reader.join();
  } else {
    ::CancelIoEx(connection->pipe.get(), nullptr);
  }
  connection->pipe.reset();
  connection->readEvent.reset();
  connection->writeEvent.reset();
  delete connection;
}

PipeConnectionPtr openEditorPipe(const std::string& endpoint, std::string& error, std::chrono::milliseconds busyWait) {
  std::wstring name;
  try {
    const std::u16string wide = utf8ToWide(endpoint);
    name.assign(wide.begin(), wide.end());
  } catch (const IConvError&) {
    error = "The endpoint name is not valid UTF-8";
    return {};
  }
  HANDLE handle = openPipeHandle(name);
  if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_PIPE_BUSY) {
    // Zero would mean the server's own default wait, not "do not wait".
    const auto waitMs = static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(busyWait.count(), 1));
    if (::WaitNamedPipeW(name.c_str(), waitMs)) handle = openPipeHandle(name);
  }
  if (handle == INVALID_HANDLE_VALUE) {
    error = fmt::format("VEMO is not listening on {} (error {})", endpoint, static_cast<uint32_t>(::GetLastError()));
    return {};
  }
  ScopedHandle pipe(handle);
  if (!isPipeServerSameUser(pipe.get())) {
    pipe.reset();
    error = fmt::format("The endpoint {} belongs to another user", endpoint);
    return {};
  }
  // Without its own event a read and a write on the one handle could take
  // each other's completion, so a missing event makes the attempt fail.
  ScopedHandle readEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ScopedHandle writeEvent(readEvent ? ::CreateEventW(nullptr, TRUE, FALSE, nullptr) : nullptr);
  if (!readEvent || !writeEvent) {
    error = formatLastError("CreateEventW");
    return {};
  }
  PipeConnectionPtr connection(new PipeConnection);
  connection->pipe = std::move(pipe);
  connection->readEvent = std::move(readEvent);
  connection->writeEvent = std::move(writeEvent);
  return connection;
}

}  // namespace vemo
