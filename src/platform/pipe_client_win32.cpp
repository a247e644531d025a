// Windows pipe client: the editor's named pipe opened for overlapped I/O,
// each read and write started by one call and looked at by the next, so that
// the loop never waits inside them; its server's owner compared by token SID.

#include "platform/pipe_client.h"

#include "platform/diagnostics.h"
#include "platform/platform_internal.h"
#include "platform/text.h"
#include "platform/win32.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <string_view>
#include <vector>

namespace vemo {

struct PipeConnection {
  ScopedHandle pipe;
  ScopedHandle readEvent;   // for the read in flight
  ScopedHandle writeEvent;  // for the write in flight
  OVERLAPPED readOverlapped{};
  OVERLAPPED writeOverlapped{};
  bool readPending = false;
  bool writePending = false;
  // The overlapped read's own buffer; what a read of fewer bytes did not
  // take waits at `unread` for the next one.
  std::unique_ptr<char[]> readBuffer = std::make_unique<char[]>(readChunkBytes);
  std::size_t unread = 0;
  std::size_t unreadBytes = 0;
};

namespace {

// The user SID of `process`, with a failure reported as the bridge's own.
std::vector<unsigned char> reportedUserSid(HANDLE process) {
  std::string error;
  std::vector<unsigned char> sid = detail::processUserSid(process, error);
  if (sid.empty()) reportError(error);
  return sid;
}

// Only an instance of our own user may receive the assistant's messages.
bool isPipeServerSameUser(HANDLE pipe) {
  if (const auto& check = detail::pipeOwnerCheckOverride()) return check();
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
  std::vector<unsigned char> serverSid = reportedUserSid(server.get());
  server.reset();
  std::vector<unsigned char> ownSid = reportedUserSid(::GetCurrentProcess());
  return !serverSid.empty() && !ownSid.empty() && ::EqualSid(serverSid.data(), ownSid.data());
}

// The outcome of an overlapped operation started or looked at now.
IoResult overlappedResult(PipeConnection& connection, OVERLAPPED& overlapped, bool& pending) {
  DWORD done = 0;
  if (!::GetOverlappedResult(connection.pipe.get(), &overlapped, &done, FALSE)) {
    if (::GetLastError() == ERROR_IO_INCOMPLETE) return {IoStatus::WouldBlock, 0};
    pending = false;
    return {IoStatus::Ended, 0};
  }
  pending = false;
  return {IoStatus::Done, done};
}

// Hands over what the last read brought and no read took yet.
IoResult takeUnread(PipeConnection& connection, char* data, std::size_t size) {
  const std::size_t count = std::min(size, connection.unreadBytes);
  std::memcpy(data, connection.readBuffer.get() + connection.unread, count);
  connection.unread += count;
  connection.unreadBytes -= count;
  return {IoStatus::Done, count};
}

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Only a name in this machine's pipe namespace can be the editor's pipe.
// Anything else (a folder, a file, a device, another machine's pipe) is
// refused by its name, before an open that could only fail as "access
// denied" for a folder or open a file. A "." or ".." component is refused
// too: the system resolves "\\.\pipe\..\C:\x" to a file.
bool isLocalPipeName(std::wstring_view name) {
  constexpr std::wstring_view prefix = L"\\\\.\\pipe\\";
  if (name.size() <= prefix.size()) return false;
  for (std::size_t index = 0; index < prefix.size(); ++index) {
    const wchar_t c = name[index];
    const bool same = isSeparator(prefix[index]) ? isSeparator(c) : std::towlower(c) == prefix[index];
    if (!same) return false;
  }
  std::wstring_view rest = name.substr(prefix.size());
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find_first_of(L"\\/"), rest.size());
    const std::wstring_view part = rest.substr(0, end);
    if (part == L"." || part == L"..") return false;
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return true;
}

}  // namespace

IoResult readPipe(PipeConnection& connection, char* data, std::size_t size) {
  if (connection.unreadBytes > 0) return takeUnread(connection, data, size);
  if (!connection.readPending) {
    connection.readOverlapped = OVERLAPPED{};
    connection.readOverlapped.hEvent = connection.readEvent.get();
    if (!::ReadFile(connection.pipe.get(), connection.readBuffer.get(), static_cast<DWORD>(readChunkBytes), nullptr,
                    &connection.readOverlapped) &&
        ::GetLastError() != ERROR_IO_PENDING) {
      return {IoStatus::Ended, 0};
    }
    connection.readPending = true;
  }
  const IoResult result = overlappedResult(connection, connection.readOverlapped, connection.readPending);
  if (result.status != IoStatus::Done) return result;
  if (result.bytes == 0) return {IoStatus::Ended, 0};  // the editor closed its end
  connection.unread = 0;
  connection.unreadBytes = result.bytes;
  return takeUnread(connection, data, size);
}

IoResult writePipe(PipeConnection& connection, const char* data, std::size_t size) {
  if (!connection.writePending) {
    connection.writeOverlapped = OVERLAPPED{};
    connection.writeOverlapped.hEvent = connection.writeEvent.get();
    if (!::WriteFile(connection.pipe.get(), data, static_cast<DWORD>(size), nullptr, &connection.writeOverlapped) &&
        ::GetLastError() != ERROR_IO_PENDING) {
      return {IoStatus::Ended, 0};
    }
    connection.writePending = true;
  }
  const IoResult result = overlappedResult(connection, connection.writeOverlapped, connection.writePending);
  if (result.status == IoStatus::Done && result.bytes == 0) return {IoStatus::WouldBlock, 0};
  return result;
}

PipeWaitHandles pipeWaitHandles(const PipeConnection& connection) {
  PipeWaitHandles handles;
  if (connection.readPending) handles.readEvent = connection.readEvent.get();
  if (connection.writePending) handles.writeEvent = connection.writeEvent.get();
  return handles;
}

void closePipeConnection(PipeConnection* connection) {
  if (connection == nullptr) return;
  // The buffers of operations in flight must outlive them: cancel, then wait
  // for each to finish before anything is freed.
  ::CancelIoEx(connection->pipe.get(), nullptr);
  DWORD ignored = 0;
  if (connection->readPending)
    ::GetOverlappedResult(connection->pipe.get(), &connection->readOverlapped, &ignored, TRUE);
  if (connection->writePending) {
    ::GetOverlappedResult(connection->pipe.get(), &connection->writeOverlapped, &ignored, TRUE);
  }
  connection->pipe.reset();
  connection->readEvent.reset();
  connection->writeEvent.reset();
  delete connection;
}

PipeConnectionPtr tryOpenEditorPipe(const std::string& endpoint, PipeOpenResult& result, std::string& error) {
  result = PipeOpenResult::Unusable;
  std::wstring name;
  try {
    const std::u16string wide = utf8ToWide(endpoint);
    name.assign(wide.begin(), wide.end());
  } catch (const IConvError&) {
    error = "The endpoint name is not valid UTF-8";
    return {};
  }
  if (!isLocalPipeName(name)) {
    result = PipeOpenResult::NotAPipe;
    error = fmt::format("The endpoint {} is not a pipe", endpoint);
    return {};
  }
  // Identification only: a server squatting on the name may learn who we
  // are, but never act as us, even before the owner check refuses it.
  const HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_ACCESS_DENIED) {
      // A pipe whose security shuts us out (an elevated editor's, say): no
      // editor we start can serve us on that name.
      result = PipeOpenResult::AccessDenied;
      error = fmt::format("Access to the endpoint {} is denied (error {})", endpoint, static_cast<uint32_t>(code));
      return {};
    }
    result = code == ERROR_PIPE_BUSY ? PipeOpenResult::Busy : PipeOpenResult::NotListening;
    error = fmt::format("VEMO is not listening on {} (error {})", endpoint, static_cast<uint32_t>(code));
    return {};
  }
  ScopedHandle pipe(handle);
  // CreateFileW opens whatever the name names (a file, a device): only a
  // pipe has a server whose owner could be checked.
  if (::GetFileType(pipe.get()) != FILE_TYPE_PIPE) {
    result = PipeOpenResult::NotAPipe;
    error = fmt::format("The endpoint {} is not a pipe", endpoint);
    return {};
  }
  if (!isPipeServerSameUser(pipe.get())) {
    result = PipeOpenResult::OtherUser;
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
  result = PipeOpenResult::Connected;
  return connection;
}

}  // namespace vemo
