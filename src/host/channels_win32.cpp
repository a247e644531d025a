// Windows byte channels. The editor's named pipe (platform/pipe_client.h)
// uses overlapped I/O driven from the loop. Standard input and output are
// whatever the assistant's host handed over (an anonymous pipe, a named pipe,
// a file, a console), which cannot all be waited on or made non-blocking, so
// a reader thread does the blocking reads and a writer thread the writes the
// loop cannot make without waiting.
//
// Under Wine each event, semaphore or std::mutex hand-over between threads is
// a round trip to the Wine server, while a slim reader/writer lock and its
// condition variable wait and wake inside the process. So the threads hand
// over through those, and as little as they can: the reader reads on at once
// and wakes the loop only while it waits; the loop writes to a pipe itself,
// without waiting, whenever the writer is idle (the pipe is put in
// PIPE_NOWAIT mode for that: a write that does not fit whole moves nothing,
// and goes to the writer); and the loop sleeps on a condition variable
// unless it also waits for the editor's pipe, which only
// WaitForMultipleObjects can.

#include "host/channels.h"

#include "host/channels_detail.h"
#include "platform/win32.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vemo {

namespace {

// Bytes read ahead from standard input that the loop has not taken: the
// reader thread waits for room past this.
constexpr std::size_t clientInputBytes = readChunkBytes;
// Bytes accepted for standard output but not yet written by the writer
// thread: the bound on what waits there.
constexpr std::size_t clientOutputBytes = writePieceBytes;

HANDLE newEvent() { return ::CreateEventW(nullptr, FALSE, FALSE, nullptr); }

// The system's slim lock, for std::lock_guard and std::unique_lock.
class Lock {
 public:
  void lock() { ::AcquireSRWLockExclusive(&lock_); }
  void unlock() { ::ReleaseSRWLockExclusive(&lock_); }
  // Releases the lock until `variable` is woken or `ms` passed, or for no
  // reason at all; holds it again on return.
  void sleep(CONDITION_VARIABLE& variable, DWORD ms) { ::SleepConditionVariableSRW(&variable, &lock_, ms, 0); }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};

// How the other threads wake the loop, whichever way it waits.
struct LoopSignal {
  enum class Waiting { No, OnVariable, OnEvent };

  Lock lock;
  CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
  ScopedHandle event{newEvent()};  // for a loop in WaitForMultipleObjects
  bool signalled = false;          // since the loop last looked
  Waiting waiting = Waiting::No;

  void notify() {
    std::lock_guard<Lock> guard(lock);
    signalled = true;
    // One wake-up is enough until the loop waits again.
    if (waiting == Waiting::OnVariable) ::WakeConditionVariable(&changed);
    if (waiting == Waiting::OnEvent) ::SetEvent(event.get());
    waiting = Waiting::No;
  }
};

// What the loop waits for from standard input.
enum class InputWait { Nothing, Bytes, End };

// Standard input between the reader thread and the loop. Each side wakes the
// other only while that one waits for it.
struct InputHandover {
  Lock lock;
  CONDITION_VARIABLE room = CONDITION_VARIABLE_INIT;  // for the reader
  std::vector<char> bytes;                            // read; the loop took the first `taken`
  std::size_t taken = 0;
  bool ended = false;    // read to its end
  bool endSeen = false;  // the writer is gone; what the pipe still holds is read on without a bound
  InputWait loopWaits = InputWait::Nothing;
  bool readerWaiting = false;

  std::size_t held() const { return bytes.size() - taken; }
};

// How often a reader held back asks whether the writer is gone.
constexpr DWORD endPollMs = 20;

enum class WriterState { Writing, Gone, Unknown };

// Asks a pipe whether its writing end is closed, without taking a byte: the
// pipe is then in its closing state, while what it holds is still readable.
// Unknown for anything that cannot be asked (a file, a console, a pipe Wine
// keeps outside its server).
WriterState pipeWriterState(HANDLE handle) {
  struct PipeLocalInformation {
    ULONG type, configuration, maximumInstances, currentInstances, inboundQuota, readDataAvailable, outboundQuota,
        writeQuotaAvailable, state, end;
  };
  struct StatusBlock {
    union {
      LONG status;
      void* pointer;
    };
    ULONG_PTR information;
  };
  using QueryFile = LONG(WINAPI*)(HANDLE, StatusBlock*, void*, ULONG, int);
  constexpr int filePipeLocalInformation = 24;
  constexpr ULONG pipeClosingState = 4;
  static const auto query = reinterpret_cast<QueryFile>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
  if (query == nullptr || ::GetFileType(handle) != FILE_TYPE_PIPE) return WriterState::Unknown;
  StatusBlock status{};
  PipeLocalInformation info{};
  if (query(handle, &status, &info, sizeof info, filePipeLocalInformation) < 0) return WriterState::Unknown;
  return info.state == pipeClosingState ? WriterState::Gone : WriterState::Writing;
}

// Body of the standard-input thread: reads on while less than
// clientInputBytes wait for the loop. Held back, it still looks for the end
// of input, so the loop can answer what was sent and end: once the writer is
// gone, what the pipe holds is bounded by its buffer and is read on.
void runStdinReader(std::shared_ptr<InputHandover> input, std::shared_ptr<LoopSignal> signal) {
  const HANDLE handle = ::GetStdHandle(STD_INPUT_HANDLE);
  std::vector<char> chunk(readChunkBytes);
  bool mayAsk = true;
  for (;;) {
    DWORD got = 0;
    const bool ok = ::ReadFile(handle, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) && got > 0;
    std::unique_lock<Lock> guard(input->lock);
    if (ok) {
      input->bytes.erase(input->bytes.begin(), input->bytes.begin() + static_cast<std::ptrdiff_t>(input->taken));
      input->taken = 0;
      input->bytes.insert(input->bytes.end(), chunk.data(), chunk.data() + got);
    } else {
      input->ended = true;
    }
    if (input->loopWaits == InputWait::Bytes || (input->loopWaits == InputWait::End && !ok)) {
      input->loopWaits = InputWait::Nothing;
      signal->notify();
    }
    if (!ok) return;
    input->readerWaiting = true;
    while (input->held() >= clientInputBytes && !input->endSeen) {
      input->lock.sleep(input->room, mayAsk ? endPollMs : INFINITE);
      if (!mayAsk || input->held() < clientInputBytes) continue;
      guard.unlock();
      const WriterState writer = pipeWriterState(handle);
      guard.lock();
      mayAsk = writer != WriterState::Unknown;
      if (writer != WriterState::Gone) continue;
      input->endSeen = true;
      if (input->loopWaits != InputWait::Nothing) {
        input->loopWaits = InputWait::Nothing;
        signal->notify();
      }
    }
    input->readerWaiting = false;
  }
}

// Standard output between the loop and the writer thread. While the writer
// holds no bytes the loop may write itself (`direct`); once it holds some,
// everything goes through it, in order.
struct OutputHandover {
  Lock lock;
  CONDITION_VARIABLE work = CONDITION_VARIABLE_INIT;  // for the writer
  std::vector<char> bytes;                            // accepted and not yet taken by the writer
  std::size_t writing = 0;                            // bytes the writer is writing now
  bool direct = false;                                // standard output is a pipe in PIPE_NOWAIT mode
  bool loopWaiting = false;
  bool stop = false;    // the loop is gone
  bool failed = false;  // a write failed: the reader of standard output is gone

  std::size_t held() const { return bytes.size() + writing; }
};

// Standard output was put in PIPE_NOWAIT mode (by startDirectOutput).
std::atomic<bool> g_outputNoWait{false};

bool setPipeWaiting(HANDLE pipe, bool wait) {
  DWORD mode = PIPE_READMODE_BYTE | (wait ? PIPE_WAIT : PIPE_NOWAIT);
  return ::SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
}

// Whether the loop may write to standard output itself: a pipe that takes
// PIPE_NOWAIT, on which a write never waits. Not when standard input or error
// is the same pipe: the reader's reads would stop waiting too, and
// diagnostics would be dropped while the pipe is full. Anything else (a file,
// a console, a pipe Wine keeps outside its server) is left to the writer.
bool startDirectOutput() {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE || ::GetFileType(out) != FILE_TYPE_PIPE) return false;
  // Windows 10 has it; without it nothing is known, and nothing is changed.
  using CompareHandles = BOOL(WINAPI*)(HANDLE, HANDLE);
  const auto same = reinterpret_cast<CompareHandles>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernelbase.dll"), "CompareObjectHandles")));
  if (same == nullptr) return false;
  for (const DWORD other : {STD_INPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE handle = ::GetStdHandle(other);
    if (handle == out || (handle != nullptr && handle != INVALID_HANDLE_VALUE && same(handle, out))) return false;
  }
  if (!setPipeWaiting(out, false)) return false;
  g_outputNoWait = true;
  return true;
}

// Body of the standard-output thread: writes what the loop could not, in
// order, waiting for room as long as it takes; the handle is looked up afresh
// for every write. A pipe the loop writes to directly waits only while the
// writer has bytes.
void runStdoutWriter(std::shared_ptr<OutputHandover> output, std::shared_ptr<LoopSignal> signal) {
  std::vector<char> piece;
  bool waiting = false;  // the pipe is in PIPE_WAIT mode
  std::unique_lock<Lock> guard(output->lock);
  for (;;) {
    while (output->bytes.empty() && !output->stop) output->lock.sleep(output->work, INFINITE);
    if (output->bytes.empty()) return;
    piece.swap(output->bytes);
    output->bytes.clear();
    output->writing = piece.size();
    const bool direct = output->direct;
    guard.unlock();
    if (direct && !waiting) waiting = setPipeWaiting(::GetStdHandle(STD_OUTPUT_HANDLE), true);
    std::size_t done = 0;
    while (done < piece.size()) {
      DWORD wrote = 0;
      if (!::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), piece.data() + done,
                       static_cast<DWORD>(std::min(piece.size() - done, writePieceBytes)), &wrote, nullptr)) {
        // The assistant's host is gone: the loop hears of it, as of a failed
        // write on its own thread, and ends.
        guard.lock();
        output->failed = true;
        output->bytes.clear();
        output->writing = 0;
        signal->notify();
        return;
      }
      // A pipe that could not be made to wait refuses what does not fit.
      if (wrote == 0) ::Sleep(1);
      done += wrote;
    }
    guard.lock();
    output->writing = 0;
    if (output->bytes.empty()) {
      // Idle again: the loop's own writes must not wait.
      if (waiting && !setPipeWaiting(::GetStdHandle(STD_OUTPUT_HANDLE), false)) output->direct = false;
      waiting = false;
      if (output->loopWaiting) {
        output->loopWaiting = false;
        signal->notify();
      }
    }
  }
}

}  // namespace

struct SystemLoopIo::State {
  std::shared_ptr<LoopSignal> signal = std::make_shared<LoopSignal>();
  std::shared_ptr<InputHandover> input;
  std::shared_ptr<OutputHandover> output;
};

// Called once everything owed to the client is written, so the writer is
// idle and flips the mode no more.
void restoreChannels() {
  if (g_outputNoWait.exchange(false)) setPipeWaiting(::GetStdHandle(STD_OUTPUT_HANDLE), true);
}

void SystemLoopIo::releaseFreeMemory() { ::HeapCompact(::GetProcessHeap(), 0); }

SystemLoopIo::SystemLoopIo(PipeConnectionPtr editor) : state_(std::make_unique<State>()), editor_(std::move(editor)) {}

SystemLoopIo::~SystemLoopIo() {
  if (state_->output) {
    std::lock_guard<Lock> guard(state_->output->lock);
    state_->output->stop = true;
    ::WakeAllConditionVariable(&state_->output->work);
  }
}

bool SystemLoopIo::startClientInput(std::string& error) {
  try {
    state_->input = std::make_shared<InputHandover>();
    std::thread(runStdinReader, state_->input, state_->signal).detach();
    return true;
  } catch (const std::system_error& e) {
    state_->input.reset();
    error = e.what();
    return false;
  }
}

IoResult SystemLoopIo::readClient(char* data, std::size_t size) {
  InputHandover& input = *state_->input;
  std::lock_guard<Lock> guard(input.lock);
  const std::size_t count = std::min(size, input.held());
  if (count == 0) return {input.ended ? IoStatus::Ended : IoStatus::WouldBlock, 0};
  std::memcpy(data, input.bytes.data() + input.taken, count);
  input.taken += count;
  if (input.held() == 0) {
    input.bytes.clear();
    input.taken = 0;
  }
  if (input.readerWaiting && input.held() < clientInputBytes) ::WakeConditionVariable(&input.room);
  return {IoStatus::Done, count};
}

IoResult SystemLoopIo::writeClient(const char* data, std::size_t size) {
  if (!state_->output) {
    // Started with the first write, so tests that never write start nothing.
    try {
      state_->output = std::make_shared<OutputHandover>();
      state_->output->direct = startDirectOutput();
      std::thread(runStdoutWriter, state_->output, state_->signal).detach();
    } catch (const std::system_error&) {
      state_->output.reset();
      return {IoStatus::Ended, 0};
    }
  }
  OutputHandover& output = *state_->output;
  std::unique_lock<Lock> guard(output.lock);
  if (output.failed) return {IoStatus::Ended, 0};
  const std::size_t held = output.held();
  if (held == 0 && output.direct) {
    // Only the loop gives the writer bytes, so it stays idle meanwhile.
    guard.unlock();
    DWORD wrote = 0;
    if (!::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), data, static_cast<DWORD>(std::min(size, writePieceBytes)),
                     &wrote, nullptr)) {
      return {IoStatus::Ended, 0};
    }
    if (wrote > 0) return {IoStatus::Done, wrote};
    // No room for the whole piece: the writer waits for it.
    guard.lock();
  }
  if (held >= clientOutputBytes) return {IoStatus::WouldBlock, 0};
  const std::size_t count = std::min(size, clientOutputBytes - held);
  output.bytes.insert(output.bytes.end(), data, data + count);
  ::WakeConditionVariable(&output.work);
  return {IoStatus::Done, count};
}

IoStatus SystemLoopIo::clientOutputState() {
  if (!state_->output) return IoStatus::Done;
  std::lock_guard<Lock> guard(state_->output->lock);
  if (state_->output->failed) return IoStatus::Ended;
  return state_->output->held() > 0 ? IoStatus::WouldBlock : IoStatus::Done;
}

IoInterest SystemLoopIo::wait(const IoInterest& interest, std::optional<std::chrono::milliseconds> timeout) {
  HANDLE handles[4];
  DWORD count = 0;
  LoopSignal& signal = *state_->signal;
  handles[count++] = signal.event.get();
  // Something to try now means no wait at all: under Wine even a wait that
  // returns at once is a round trip to the Wine server.
  bool ready = false;
  if (editor_) {
    // An operation that is not in flight yet is started by the loop's next
    // try; until then there is nothing to wait for.
    const PipeWaitHandles editor = pipeWaitHandles(*editor_);
    ready = (interest.editorIn && editor.readEvent == nullptr) || (interest.editorOut && editor.writeEvent == nullptr);
    if (interest.editorIn && editor.readEvent != nullptr) handles[count++] = editor.readEvent;
    if (interest.editorOut && editor.writeEvent != nullptr) handles[count++] = editor.writeEvent;
  }
  // The editor we started ends the wait when it exits.
  const HANDLE started = interest.editorExit ? static_cast<HANDLE>(started_.exitHandle()) : nullptr;
  if (started != nullptr) {
    if (::WaitForSingleObject(started, 0) == WAIT_OBJECT_0) ready = true;
    handles[count++] = started;
  }
  // The threads wake only a loop that says it waits for them, so what they
  // handed over before is looked at here. Held back, standard input is still
  // watched for its end.
  InputHandover* input = state_->input.get();
  if (input != nullptr && (interest.clientIn || interest.clientEnd)) {
    std::lock_guard<Lock> guard(input->lock);
    ready = ready || input->ended || (interest.clientEnd && input->endSeen) || (interest.clientIn && input->held() > 0);
    input->loopWaits = ready ? InputWait::Nothing : interest.clientIn ? InputWait::Bytes : InputWait::End;
  }
  // Room toward standard output, or the writer done while the loop waits
  // for its last bytes to leave; an idle writer takes bytes at once.
  OutputHandover* output = state_->output.get();
  if (output != nullptr && (interest.clientOut || !interest.clientIn)) {
    std::lock_guard<Lock> guard(output->lock);
    ready = ready || output->failed || (interest.clientOut && output->held() == 0);
    output->loopWaiting = !ready && output->held() > 0;
  }
  if (!ready) {
    const DWORD ms =
        timeout ? static_cast<DWORD>(std::clamp<long long>(timeout->count(), 0, 24LL * 3600 * 1000)) : INFINITE;
    std::unique_lock<Lock> guard(signal.lock);
    if (!signal.signalled) {
      if (count == 1) {
        signal.waiting = LoopSignal::Waiting::OnVariable;
        signal.lock.sleep(signal.changed, ms);
      } else {
        signal.waiting = LoopSignal::Waiting::OnEvent;
        guard.unlock();
        ::WaitForMultipleObjects(count, handles, FALSE, ms);
        guard.lock();
      }
      signal.waiting = LoopSignal::Waiting::No;
    }
    signal.signalled = false;
  }
  // Every check behind these is cheap, so whatever was of interest is tried;
  // only the end of a held-back input must be known, not guessed.
  IoInterest found = interest;
  found.editorExit = started != nullptr && ::WaitForSingleObject(started, 0) == WAIT_OBJECT_0;
  if (input != nullptr) {
    std::lock_guard<Lock> guard(input->lock);
    input->loopWaits = InputWait::Nothing;
    found.clientEnd = interest.clientEnd && (input->ended || input->endSeen);
  }
  if (output != nullptr) {
    std::lock_guard<Lock> guard(output->lock);
    output->loopWaiting = false;
  }
  return found;
}

}  // namespace vemo
