// Windows launcher: "vemo.exe" beside the bridge or under App Paths, started
// detached from our console with no inherited handles.

#include "platform/launcher.h"

#include "platform/text.h"
#include "platform/utf8.h"
#include "platform/win32.h"

#include <fmt/format.h>

#include <system_error>
#include <utility>

namespace vemo {

const char* const editorExecutableName = "vemo.exe";

std::filesystem::path findEditorInAppPaths() {
  // Looked up under HKEY_CURRENT_USER first, then HKEY_LOCAL_MACHINE, so a per-user install wins
  // over a machine-wide one.
  static const wchar_t key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\vemo.exe";
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    // `size` is in bytes (2080 here). RegGetValueW accepts only REG_SZ values, and a value too
    // large for the buffer fails the call, so the lookup moves on to the next root.
    wchar_t buffer[1040] = {};
    DWORD size = sizeof buffer;
    if (::RegGetValueW(root, key, nullptr, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) continue;
    // wcsnlen keeps the length within the buffer even when the stored text has no terminator
    // inside it.
    std::wstring text(buffer, wcsnlen(buffer, std::size(buffer)));
    // One pair of enclosing quotes is stripped: "\"C:\\Apps\\vemo.exe\"" becomes C:\Apps\vemo.exe.
    // A lone quote (size 1) is kept as it is.
    if (text.size() > 1 && text.front() == L'"' && text.back() == L'"') text = text.substr(1, text.size() - 2);
    std::filesystem::path path(text);  // not const: returned by move
    std::error_code error;
    // With the error_code overload, a missing or unreadable path gives false instead of throwing,
    // so HKLM is still tried.
    if (std::filesystem::is_regular_file(path, error)) return path;
  }
  return {};
}

struct StartedEditor::Native {
  explicit Native(ScopedHandle handle) : process(std::move(handle)) {}
  ScopedHandle process;
};

StartedEditor::StartedEditor() = default;
StartedEditor::~StartedEditor() = default;

bool StartedEditor::running() const {
  // A zero timeout gives WAIT_TIMEOUT only while the process has not ended; an ended process or a
  // failed wait both count as not running.
  return native_ && ::WaitForSingleObject(native_->process.get(), 0) == WAIT_TIMEOUT;
}

void StartedEditor::reset() { native_.reset(); }

// On Windows a wait watches exitHandle instead, so this is -1 always.
int StartedEditor::exitDescriptor() const { return -1; }

void* StartedEditor::exitHandle() const { return native_ ? native_->process.get() : nullptr; }

void StartedEditor::adopt(std::unique_ptr<Native> native) { native_ = std::move(native); }

std::string whyEditorCannotStart(const std::filesystem::path& executable) {
  DWORD type = 0;
  // GetBinaryTypeW succeeds only for an executable image.
  if (::GetBinaryTypeW(executable.c_str(), &type)) return {};
  // A file that opens but is no image leaves no code: CreateProcessW would
  // answer ERROR_BAD_EXE_FORMAT.
  const DWORD code = ::GetLastError();
  return fmt::format("Cannot start VEMO (error {})",
                     static_cast<uint32_t>(code == ERROR_SUCCESS ? ERROR_BAD_EXE_FORMAT : code));
}

bool launchExecutable(const std::filesystem::path& executable, const std::vector<std::string>& args,
                      std::optional<uint32_t> waitMs, std::string& error, StartedEditor* started,
                      const std::function<void()>& waiting) {
  // CreateProcessW may write into its command line, so the line is built here as a writable,
  // NUL-terminated copy.
  std::vector<wchar_t> commandLine;
  try {
    std::vector<std::string> entries;
    entries.reserve(args.size() + 1);
    entries.push_back(pathToUtf8(executable));
    entries.insert(entries.end(), args.begin(), args.end());
    const std::u16string line = buildCommandLine(entries, true);
    // Each char16_t is copied as one wchar_t; both are 16-bit UTF-16 units on Windows.
    commandLine.assign(line.begin(), line.end());
    commandLine.push_back(L'\0');
  } catch (const std::exception& e) {
    // Only text that is not UTF-8 gets here; it cannot name a program.
    error = fmt::format("Cannot start VEMO: {}", sanitizeUtf8(e.what()));
    return false;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // FALSE means no handle of ours is inherited. DETACHED_PROCESS gives the editor no console.
  if (!::CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                        nullptr, &startup, &process)) {
    error = fmt::format("Cannot start VEMO (error {})", static_cast<uint32_t>(::GetLastError()));
    return false;
  }
  ::CloseHandle(process.hThread);
  // From here the process handle closes on every return unless `started` adopts it. Closing it
  // does not stop the editor.
  ScopedHandle handle(process.hProcess);
  if (!waitMs) {
    if (started != nullptr) started->adopt(std::make_unique<StartedEditor::Native>(std::move(handle)));
    return true;
  }
  if (waiting) waiting();
  DWORD exitCode = 1;
  // A timeout, a failed wait, an unreadable exit code and a nonzero status all end in the same
  // message.
  if (::WaitForSingleObject(handle.get(), *waitMs) != WAIT_OBJECT_0 || !::GetExitCodeProcess(handle.get(), &exitCode) ||
      exitCode != 0) {
    // A process still running is left running; only our wait ends.
    error = "VEMO failed to write the MCP manifest";
    return false;
  }
  return true;
}

}  // namespace vemo
