// Windows side of the child-process harness: CreateProcessW with anonymous
// pipes on the three standard handles. The test executable itself runs under
// Wine here and starts vemo-mcp.exe the way an assistant's host would.
#include "e2e/process.h"

#include "e2e/wide_text_win32.h"
#include "platform/win32.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include <psapi.h>
#include <tlhelp32.h>

namespace vemo::e2e {

namespace {

// The Microsoft C runtime's splitting rules, in reverse: the harness quotes
// on its own so that it does not depend on the code it tests.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
  // An argument with no blank, tab, newline, vertical tab or quote is copied as it is. An empty
  // argument falls through and becomes "".
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  // Backslashes are counted rather than copied, because their meaning depends on what follows
  // them.
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
    } else if (c == L'"') {
      // Before a quote, each backslash is doubled and one more escapes the quote, so a\"b becomes
      // "a\\\"b".
      line.append(backslashes * 2 + 1, L'\\');
      backslashes = 0;
    } else {
      line.append(backslashes, L'\\');
      backslashes = 0;
    }
    if (c != L'\\') line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// Pipe handles are inheritable from their creation until the child has them;
// a second CreateProcessW meanwhile would inherit them too and keep the pipe
// open forever. One lock around the whole dance keeps children apart.
std::mutex spawnMutex;

}  // namespace

// Every handle here is owned by this Impl, and the readers close and clear their own handle when
// they end.
struct ChildProcess::Impl {
  HANDLE process = nullptr;
  DWORD pid = 0;
  HANDLE stdinWrite = nullptr;
  HANDLE stdoutRead = nullptr;
  HANDLE stderrRead = nullptr;
  std::optional<int> status;
  std::atomic<bool> stopStdout{false};
  std::atomic<bool> stopStderr{false};
  std::atomic<bool> pauseStdout{false};
  std::thread outReader;
  std::thread errReader;

  // PeekNamedPipe polling instead of a blocking ReadFile: a blocked read on
  // an anonymous pipe cannot be cancelled reliably (not at all under Wine),
  // and closeStdout must be able to stop the reader.
  static void readLoop(HANDLE& handle, LineQueue& queue, std::atomic<bool>* stop, std::atomic<bool>* pause) {
    std::string buffer(65536, '\0');
    for (;;) {
      if (stop && stop->load()) break;
      if (pause && pause->load()) {
        Sleep(2);
        continue;
      }
      DWORD available = 0;
      // PeekNamedPipe fails once the pipe is broken, that is, once every writer has closed it.
      // That ends the reader the way end of file does.
      if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr)) break;
      if (available == 0) {
        Sleep(2);
        continue;
      }
      DWORD got = 0;
      // At most what is already available is read, so ReadFile returns at once and the stop flag
      // is seen again soon.
      DWORD want = available < buffer.size() ? available : static_cast<DWORD>(buffer.size());
      if (!ReadFile(handle, buffer.data(), want, &got, nullptr) || got == 0) break;
      queue.append(buffer.data(), got);
    }
    CloseHandle(handle);
    handle = nullptr;
    queue.finish();
  }
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<ChildProcess> ChildProcess::start(const ProcessOptions& options, std::string& error) {
  // The lock is held until return, past CreateProcessW and the closing of the child's ends.
  std::lock_guard<std::mutex> lock(spawnMutex);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr, errRead = nullptr,
         errWrite = nullptr;
  const DWORD pipeSize = 1 << 20;
  // All three pipes are created inheritable, with a 1 MiB buffer size requested for each.
  if (!CreatePipe(&inRead, &inWrite, &inherit, pipeSize) || !CreatePipe(&outRead, &outWrite, &inherit, pipeSize) ||
      !CreatePipe(&errRead, &errWrite, &inherit, pipeSize)) {
    error = "CreatePipe failed (error " + std::to_string(GetLastError()) + ")";
    // Only the handles that were actually created are non-null and closed.
    for (HANDLE h : {inRead, inWrite, outRead, outWrite, errRead, errWrite})
      if (h) CloseHandle(h);
    return nullptr;
  }
  // The parent's ends must not be inherited. A child holding its own stdin write end would never
  // see end of input.
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

  std::wstring program = widen(options.program);
  std::wstring commandLine = L"\"" + program + L"\"";
  for (const auto& a : options.args) {
    commandLine += L' ';
    appendQuoted(commandLine, widen(a));
  }

  // Environment block: the test's own, with the overrides applied.
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    // The block is a run of NUL-terminated strings ending with an empty one.
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
      std::wstring entry = p;
      // The search starts at index 1, so the name of a hidden entry like "=C:=C:\..." keeps its
      // leading '='.
      size_t eq = entry.find(L'=', 1);  // "=C:=C:\..." entries start with '='
      std::wstring name = entry.substr(0, eq);
      bool drop = false;
      // Environment names on Windows are case-insensitive, so "path" overrides "Path".
      for (const auto& u : options.unsetEnv) drop = drop || sameNameIgnoringCase(name, widen(u));
      for (const auto& kv : options.env) drop = drop || sameNameIgnoringCase(name, widen(kv.first));
      if (!drop) entries.push_back(entry);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& kv : options.env) entries.push_back(widen(kv.first) + L"=" + widen(kv.second));
  std::wstring envBlock;
  for (const auto& e : entries) {
    envBlock += e;
    envBlock += L'\0';
  }
  // The extra NUL closes the block after the last entry's own terminator.
  envBlock += L'\0';

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inRead;
  si.hStdOutput = outWrite;
  si.hStdError = errWrite;
  PROCESS_INFORMATION pi{};
  std::wstring cwd = widen(options.cwd);
  // Inheritance is on so that the child receives its three pipe ends. CREATE_UNICODE_ENVIRONMENT
  // is needed because the block is wide, and an empty cwd passes null so the child keeps the
  // test's folder.
  BOOL ok = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                           CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, envBlock.data(),
                           cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
  // The error is captured before CloseHandle can overwrite it.
  DWORD lastError = GetLastError();
  // These are the child's ends. Closing them here lets the readers see a broken pipe once the
  // child and any process that inherited them are gone.
  CloseHandle(inRead);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (!ok) {
    error = "CreateProcessW " + options.program + " failed (error " + std::to_string(lastError) + ")";
    CloseHandle(inWrite);
    CloseHandle(outRead);
    CloseHandle(errRead);
    return nullptr;
  }
  // Only the process handle is kept; the thread handle is not used.
  CloseHandle(pi.hThread);

  auto impl = std::make_unique<Impl>();
  impl->process = pi.hProcess;
  impl->pid = pi.dwProcessId;
  impl->stdinWrite = inWrite;
  impl->stdoutRead = outRead;
  impl->stderrRead = errRead;
  std::unique_ptr<ChildProcess> child(new ChildProcess(std::move(impl)));
  Impl* p = child->impl_.get();
  p->outReader =
      std::thread(Impl::readLoop, std::ref(p->stdoutRead), std::ref(child->out_), &p->stopStdout, &p->pauseStdout);
  p->errReader = std::thread(Impl::readLoop, std::ref(p->stderrRead), std::ref(child->err_), &p->stopStderr, nullptr);
  return child;
}

ChildProcess::~ChildProcess() {
  if (!impl_->status) kill();
  closeStdin();
  // Not waiting for the pipes to end: under Wine an editor the bridge
  // started holds the bridge's output pipes until it exits itself.
  impl_->stopStdout = true;
  impl_->stopStderr = true;
  if (impl_->outReader.joinable()) impl_->outReader.join();
  if (impl_->errReader.joinable()) impl_->errReader.join();
  // The process handle is closed last, because kill and waitForExit above use it.
  if (impl_->process) CloseHandle(impl_->process);
}

bool ChildProcess::writeRaw(std::string_view bytes) {
  while (!bytes.empty()) {
    if (!impl_->stdinWrite) return false;
    // Writes go in pieces of at most 1 MiB: 3 MiB of bytes take three WriteFile calls, or more if
    // one writes less.
    DWORD piece = bytes.size() > (1u << 20) ? (1u << 20) : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    // WriteFile fails once the child's end is closed, and that becomes false.
    if (!WriteFile(impl_->stdinWrite, bytes.data(), piece, &written, nullptr)) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

void ChildProcess::closeStdin() {
  if (impl_->stdinWrite) CloseHandle(impl_->stdinWrite);
  impl_->stdinWrite = nullptr;
}

void ChildProcess::closeStdout() {
  impl_->stopStdout = true;
  if (impl_->outReader.joinable()) impl_->outReader.join();
}

std::optional<int> ChildProcess::waitForExit(milliseconds timeout) {
  if (impl_->status) return impl_->status;
  // A time-out or a failed wait both give an empty result, and status stays unset.
  if (WaitForSingleObject(impl_->process, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(impl_->process, &code);
  impl_->status = static_cast<int>(code);
  return impl_->status;
}

void ChildProcess::kill() {
  if (impl_->status) return;
  // 137 matches the status the POSIX harness reports for a child killed by SIGKILL.
  TerminateProcess(impl_->process, 137);
  WaitForSingleObject(impl_->process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(impl_->process, &code);
  impl_->status = static_cast<int>(code);
}

int64_t ChildProcess::pid() const { return impl_->pid; }

void ChildProcess::pauseStdout(bool paused) { impl_->pauseStdout = paused; }

int64_t ChildProcess::residentBytes() const {
  PROCESS_MEMORY_COUNTERS counters{};
  // The working set is what is reported as resident memory. A failed query gives 0.
  if (!K32GetProcessMemoryInfo(impl_->process, &counters, sizeof counters)) return 0;
  return static_cast<int64_t>(counters.WorkingSetSize);
}

int64_t ChildProcess::peakResidentBytes() const {
  PROCESS_MEMORY_COUNTERS counters{};
  if (!K32GetProcessMemoryInfo(impl_->process, &counters, sizeof counters)) return 0;
  return static_cast<int64_t>(counters.PeakWorkingSetSize);
}

std::string ownExecutableDir() {
  std::wstring buffer(32768, L'\0');
  // n is the length without the terminator, and the buffer is cut to it.
  DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(n);
  // Both separators are accepted. A path with neither gives ".".
  size_t slash = buffer.find_last_of(L"\\/");
  return narrow(slash == std::wstring::npos ? std::wstring(L".") : buffer.substr(0, slash));
}

bool pidAlive(int64_t pid) {
  if (pid <= 0) return false;
  // SYNCHRONIZE is the only right needed to wait. A process that cannot be opened, whether gone or
  // not accessible, counts as not alive.
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return false;
  // A zero time-out that returns WAIT_TIMEOUT means the process has not ended.
  bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return alive;
}

void killPid(int64_t pid) {
  if (pid <= 0) return;
  HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return;
  TerminateProcess(h, 137);
  // The wait is bounded at 5 seconds so that a process that will not die cannot stall the caller.
  WaitForSingleObject(h, 5000);
  CloseHandle(h);
}

std::vector<int64_t> processesRunningFrom(const std::string& folder, const std::string& fileName) {
  std::vector<int64_t> pids;
  // The prefix ends with a backslash and the suffix starts with one, so neither a sibling folder
  // nor a longer file name matches.
  std::wstring prefix = widen(folder) + L"\\";
  std::wstring suffix = L"\\" + widen(fileName);
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return pids;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId()) continue;
    // Limited query rights are enough for the image name. Processes that cannot be opened are
    // skipped.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (!process) continue;
    std::wstring image(32768, L'\0');
    // size goes in as the buffer length and comes back as the name's length without the
    // terminator.
    DWORD size = static_cast<DWORD>(image.size());
    if (QueryFullProcessImageNameW(process, 0, image.data(), &size)) {
      image.resize(size);
      if (image.size() > prefix.size() && sameNameIgnoringCase(image.substr(0, prefix.size()), prefix) &&
          image.size() > suffix.size() && sameNameIgnoringCase(image.substr(image.size() - suffix.size()), suffix))
        pids.push_back(entry.th32ProcessID);
    }
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  return pids;
}

const char* const kExeSuffix = ".exe";
const bool kOnWindows = true;

}  // namespace vemo::e2e
