// Windows: children through CreateProcessW on anonymous pipes, as an
// assistant's host starts the bridge, and the echo editor on a named pipe.

#include "system.h"

#include "platform/win32.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <psapi.h>

namespace vemo::bench {

namespace {

// The first call only measures the converted length, the second fills the string; empty text
// returns early because a zero-length conversion fails.
std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int units = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(units), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), units);
  return result;
}

// One argument as the C runtime of the child splits it back.
void appendQuoted(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) line += L' ';
  // An empty argument is quoted too, or it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    // Backslashes are only counted here, because their meaning depends on what follows them.
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote the backslashes are doubled and one more escapes the quote: a\"b becomes
    // a\\\"b; before any other character they stay as they are.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// GetLastError is evaluated as an argument, before fprintf runs and could change it.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "bench: %s failed (error %lu)\n", what, static_cast<unsigned long>(::GetLastError()));
  std::exit(1);
}

}  // namespace

// Empty, as the header says, because standard input cannot be waited on here.
const char* const waitingReplyFloor = "";

// Rate counts are cut tenfold here, per the header's Wine note.
const int messageDivisor = 10;

void prepareProcess() {}

uint64_t currentProcessId() { return ::GetCurrentProcessId(); }

std::filesystem::path programFolder() {
  // 32768 wide characters is the longest path Windows allows; the string is cut to the length
  // GetModuleFileNameW returns.
  std::wstring path(32768, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return std::filesystem::path(path).parent_path();
}

std::string programFile(std::string_view name) { return std::string(name) + ".exe"; }

std::string editorEndpoint(const std::filesystem::path&, std::string_view name) {
  // The process id in the pipe name keeps concurrent benchmark runs apart.
  return "\\\\.\\pipe\\vemo-bench-" + std::string(name) + "-" + std::to_string(currentProcessId());
}

void waitForEndpoint(const std::string& endpoint) {
  const std::wstring name = wide(endpoint);
  // WaitNamedPipeW fails at once while no instance of the pipe exists yet, hence the sleep and
  // retry.
  while (!::WaitNamedPipeW(name.c_str(), NMPWAIT_USE_DEFAULT_WAIT)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

struct Child::Process {
  ScopedHandle process;
  ScopedHandle in;   // our end of the child's standard input
  ScopedHandle out;  // our end of the child's standard output
};

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env)
    : process_(std::make_unique<Process>()) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  ScopedHandle childIn, childOut, childErr;
  // The first pipe's read end becomes the child's input and its write end ours; the second pipe is
  // the reverse for output.
  if (!::CreatePipe(childIn.receive(), process_->in.receive(), &inheritable, 0) ||
      !::CreatePipe(process_->out.receive(), childOut.receive(), &inheritable, 0)) {
    fail("CreatePipe");
  }
  ::SetHandleInformation(process_->in.get(), HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(process_->out.get(), HANDLE_FLAG_INHERIT, 0);
  // Diagnostics go where ours go, or nowhere when ours go nowhere.
  const HANDLE ownErr = ::GetStdHandle(STD_ERROR_HANDLE);
  // No usable handle of our own, or a failed duplicate, gives the child NUL instead.
  if (ownErr == nullptr || ownErr == INVALID_HANDLE_VALUE ||
      !::DuplicateHandle(::GetCurrentProcess(), ownErr, ::GetCurrentProcess(), childErr.receive(), 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
    childErr.reset(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                                 0, nullptr));
  }

  // Only these three are inherited: another child's pipe held open here
  // would keep that child's input from ever ending.
  HANDLE inherited[] = {childIn.get(), childOut.get(), childErr.get()};
  // This first call is expected to fail; it only reports the size the attribute list needs.
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attributeStorage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeStorage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
      !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                   nullptr, nullptr)) {
    fail("UpdateProcThreadAttribute");
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  // Without this flag the three handles set below would be ignored.
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = childIn.get();
  startup.StartupInfo.hStdOutput = childOut.get();
  startup.StartupInfo.hStdError = childErr.get();
  startup.lpAttributeList = attributes;

  std::wstring commandLine;
  // Each argument is quoted so the child's C runtime splits the line back into argv.
  for (const std::string& a : argv) appendQuoted(commandLine, wide(a));
  // The additions first: a name is looked up at its first entry.
  std::wstring environment;
  for (const std::string& e : env) environment += wide(e) + L'\0';
  // The inherited block is a run of NUL-terminated entries ending in an empty one; end stops on
  // that final NUL, which is left out and added back once for the whole block.
  if (wchar_t* inheritedEnv = ::GetEnvironmentStringsW()) {
    const wchar_t* end = inheritedEnv;
    while (*end != L'\0') end += std::wcslen(end) + 1;
    environment.append(static_cast<const wchar_t*>(inheritedEnv), end);
    ::FreeEnvironmentStringsW(inheritedEnv);
  }
  environment += L'\0';

  PROCESS_INFORMATION info{};
  // Naming the program explicitly means CreateProcessW does no search for it.
  const std::wstring program = wide(argv.at(0));
  // Handle inheritance must be on for the child to get its pipes, and the attribute list limits it
  // to the three handles named.
  if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, environment.data(), nullptr,
                        &startup.StartupInfo, &info)) {
    fail("CreateProcessW");
  }
  ::DeleteProcThreadAttributeList(attributes);
  ::CloseHandle(info.hThread);
  // The process handle is kept for termination and memory queries; childIn, childOut and childErr
  // close as the constructor returns, so a ReadFile on out ends once the child's copy closes.
  process_->process.reset(info.hProcess);
}

Child::~Child() {
  // Our input end is closed first, then the child is killed and awaited so it is gone before its
  // handle closes.
  process_->in.reset();
  ::TerminateProcess(process_->process.get(), 1);
  ::WaitForSingleObject(process_->process.get(), INFINITE);
}

void Child::write(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD done = 0;
    if (!::WriteFile(process_->in.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr)) {
      fail("WriteFile");
    }
    bytes.remove_prefix(done);
  }
}

std::size_t Child::readSome(char* data, std::size_t size) {
  DWORD got = 0;
  // Zero bytes or a failed read, such as a broken pipe after the child exits, both end the
  // benchmark.
  if (!::ReadFile(process_->out.get(), data, static_cast<DWORD>(size), &got, nullptr) || got == 0) {
    std::fprintf(stderr, "bench: a child ended early\n");
    std::exit(1);
  }
  return got;
}

namespace {

PROCESS_MEMORY_COUNTERS memoryOf(HANDLE process) {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  // A failed query returns all-zero counters, so rss and peakRss then report 0.
  if (!::K32GetProcessMemoryInfo(process, &counters, sizeof counters)) return {};
  return counters;
}

}  // namespace

long long Child::rss() const { return static_cast<long long>(memoryOf(process_->process.get()).WorkingSetSize); }

long long Child::peakRss() const {
  return static_cast<long long>(memoryOf(process_->process.get()).PeakWorkingSetSize);
}

}  // namespace vemo::bench
