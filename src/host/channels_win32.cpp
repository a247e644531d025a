// Windows byte channels. The editor's named pipe uses overlapped I/O driven
// from the loop. Standard input and output are whatever the assistant's host
// handed over (an anonymous pipe, a named pipe, a file, a console), which
// cannot all be waited on or made non-blocking, so one reader and one writer
// thread do the blocking calls and hand bytes over through bounded buffers;
// the loop waits on all of it with one WaitForMultipleObjects.

#include "host/channels.h"

#include "host/channels_detail.h"
#include "platform/diagnostics.h"
#include "platform/text.h"
#include "platform/win32.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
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
  std::unique_ptr<char[]> readBuffer = std::make_unique<char[]>(readChunkBytes);
};

namespace {

// Bytes accepted for standard output but not yet written by the writer
// thread: the bound on what waits there.
constexpr std::size_t clientOutputBytes = writePieceBytes;

HANDLE newEvent() { return ::CreateEventW(nullptr, FALSE, FALSE, nullptr); }

// One direction of standard I/O between its thread and the loop. The event
// tells the loop that the state changed (bytes or room arrived, the stream
// ended); the condition variable tells the thread.
struct Handover {
  std::mutex mutex;
  std::condition_variable changed;
  ScopedHandle event{newEvent()};
  std::vector<char> bytes;  // input: read and not yet taken; output: accepted and not yet written
  std::size_t taken = 0;    // input only: how much of `bytes` the loop took
  std::size_t writing = 0;  // output only: bytes the thread is writing now
  bool ended = false;       // input only: at its end
  bool stop = false;        // output only: the loop is gone
};

// Body of the standard-input thread: one chunk at a time, each handed over
// whole before the next read, so at most one chunk waits.
void runStdinReader(std::shared_ptr<Handover> input) {
  const HANDLE handle = ::GetStdHandle(STD_INPUT_HANDLE);
  std::vector<char> chunk(readChunkBytes);
  for (;;) {
    DWORD got = 0;
    const bool ok = ::ReadFile(handle, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) && got > 0;
    std::unique_lock<std::mutex> lock(input->mutex);
    if (!ok) {
      input->ended = true;
      ::SetEvent(input->event.get());
      return;
    }
    input->bytes.assign(chunk.data(), chunk.data() + got);
    input->taken = 0;
    ::SetEvent(input->event.get());
    input->changed.wait(lock, [&] { return input->taken == input->bytes.size(); });
  }
}

// Body of the standard-output thread: writes what was accepted, in order;
// the handle is looked up afresh for every write.
void runStdoutWriter(std::shared_ptr<Handover> output) {
  std::vector<char> piece;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(output->mutex);
      output->writing = 0;
      ::SetEvent(output->event.get());
      output->changed.wait(lock, [&] { return !output->bytes.empty() || output->stop; });
      if (output->bytes.empty()) return;
      piece.swap(output->bytes);
      output->bytes.clear();
      output->writing = piece.size();
    }
    std::size_t done = 0;
    while (done < piece.size()) {
      DWORD wrote = 0;
      if (!::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), piece.data() + done, static_cast<DWORD>(piece.size() - done),
                       &wrote, nullptr)) {
        // The assistant's host is gone, as for a failed write on the loop's
        // own thread: nothing is left to do.
        std::_Exit(0);
      }
      done += wrote;
    }
  }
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

}  // namespace

struct LoopIo::State {
  ScopedHandle wakeEvent{newEvent()};
  std::shared_ptr<Handover> input;
  std::shared_ptr<Handover> output;
};

void prepareChannels() {}

LoopIo::LoopIo() : state_(std::make_unique<State>()) {}

LoopIo::~LoopIo() {
  if (state_->output) {
    std::lock_guard<std::mutex> lock(state_->output->mutex);
    state_->output->stop = true;
    state_->output->changed.notify_all();
  }
}

bool LoopIo::startClientInput(std::string& error) {
  try {
    state_->input = std::make_shared<Handover>();
    std::thread(runStdinReader, state_->input).detach();
    return true;
  } catch (const std::system_error& e) {
    state_->input.reset();
    error = e.what();
    return false;
  }
}

IoResult LoopIo::readClient(char* data, std::size_t size) {
  Handover& input = *state_->input;
  std::lock_guard<std::mutex> lock(input.mutex);
  if (input.taken < input.bytes.size()) {
    const std::size_t count = std::min(size, input.bytes.size() - input.taken);
    std::memcpy(data, input.bytes.data() + input.taken, count);
    input.taken += count;
    if (input.taken == input.bytes.size()) input.changed.notify_one();
    return {IoStatus::Done, count};
  }
  return {input.ended ? IoStatus::Ended : IoStatus::WouldBlock, 0};
}

IoResult LoopIo::writeClient(const char* data, std::size_t size) {
  if (!state_->output) {
    // Started with the first write, so tests that never write start nothing.
    try {
      state_->output = std::make_shared<Handover>();
      std::thread(runStdoutWriter, state_->output).detach();
    } catch (const std::system_error&) {
      state_->output.reset();
      return {IoStatus::Ended, 0};
    }
  }
  Handover& output = *state_->output;
  std::lock_guard<std::mutex> lock(output.mutex);
  const std::size_t held = output.bytes.size() + output.writing;
  if (held >= clientOutputBytes) return {IoStatus::WouldBlock, 0};
  const std::size_t count = std::min(size, clientOutputBytes - held);
  output.bytes.insert(output.bytes.end(), data, data + count);
  output.changed.notify_one();
  return {IoStatus::Done, count};
}

bool LoopIo::clientOutputInFlight() {
  if (!state_->output) return false;
  std::lock_guard<std::mutex> lock(state_->output->mutex);
  return !state_->output->bytes.empty() || state_->output->writing > 0;
}

IoInterest LoopIo::wait(const IoInterest& interest, PipeConnection* editor,
                        std::optional<std::chrono::milliseconds> timeout) {
  HANDLE handles[5];
  DWORD count = 0;
  handles[count++] = state_->wakeEvent.get();
  // Held back, standard input is still waited on, for its end. The event
  // may have been spent on bytes the loop did not take then, so what is
  // already there is looked at first.
  bool inputReady = false;
  if ((interest.clientIn || interest.clientEnd) && state_->input) {
    Handover& input = *state_->input;
    {
      std::lock_guard<std::mutex> lock(input.mutex);
      inputReady = input.ended || (interest.clientIn && input.taken < input.bytes.size());
    }
    handles[count++] = input.event.get();
  }
  // Waiting for room toward standard output also covers a writer that is
  // done while the loop waits for its last bytes to leave.
  if (state_->output) handles[count++] = state_->output->event.get();
  DWORD ms = inputReady ? 0 : INFINITE;
  if (editor != nullptr) {
    // An operation that is not in flight yet is started by the loop's next
    // try; until then there is nothing to wait for.
    if ((interest.editorIn && !editor->readPending) || (interest.editorOut && !editor->writePending)) ms = 0;
    if (interest.editorIn && editor->readPending) handles[count++] = editor->readEvent.get();
    if (interest.editorOut && editor->writePending) handles[count++] = editor->writeEvent.get();
  }
  if (timeout && ms != 0) ms = static_cast<DWORD>(std::clamp<long long>(timeout->count(), 0, 24LL * 3600 * 1000));
  ::WaitForMultipleObjects(count, handles, FALSE, ms);
  // Every check behind these is cheap, so whatever was of interest is tried;
  // only the end of a held-back input must be known, not guessed.
  IoInterest ready = interest;
  if (interest.clientEnd && state_->input) {
    std::lock_guard<std::mutex> lock(state_->input->mutex);
    ready.clientEnd = state_->input->ended;
  }
  return ready;
}

void LoopIo::wake() { ::SetEvent(state_->wakeEvent.get()); }

IoResult readEditor(PipeConnection& connection, char* data, std::size_t size) {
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
  IoResult result = overlappedResult(connection, connection.readOverlapped, connection.readPending);
  if (result.status != IoStatus::Done) return result;
  if (result.bytes == 0) return {IoStatus::Ended, 0};  // the editor closed its end
  result.bytes = std::min(result.bytes, size);
  std::memcpy(data, connection.readBuffer.get(), result.bytes);
  return result;
}

IoResult writeEditor(PipeConnection& connection, const char* data, std::size_t size) {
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
  result = PipeOpenResult::NotListening;
  const HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_PIPE_BUSY) result = PipeOpenResult::Busy;
    error = fmt::format("VEMO is not listening on {} (error {})", endpoint, static_cast<uint32_t>(code));
    return {};
  }
  ScopedHandle pipe(handle);
  if (!isPipeServerSameUser(pipe.get())) {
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
