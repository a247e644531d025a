// POSIX: open(2) with O_NONBLOCK, which a FIFO or a device would otherwise
// wait in, and fstat(2) on the descriptor. A regular file ignores
// O_NONBLOCK, so its reads are the ordinary ones.

#include "platform/opened_file.h"

#include "platform/platform_internal.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace vemo {

OpenedFile::OpenedFile(const std::filesystem::path& path) {
  detail::runBeforeFileOpen(path);
  native_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

OpenedFile::~OpenedFile() {
  if (isOpen()) ::close(static_cast<int>(native_));
}

bool OpenedFile::isOpen() const { return native_ >= 0; }

OpenedFileKind OpenedFile::kind() const {
  struct stat info {};
  if (!isOpen() || ::fstat(static_cast<int>(native_), &info) != 0) return OpenedFileKind::Other;
  if (S_ISREG(info.st_mode)) return OpenedFileKind::Regular;
  return S_ISDIR(info.st_mode) ? OpenedFileKind::Directory : OpenedFileKind::Other;
}

std::optional<std::uint64_t> OpenedFile::size() const {
  struct stat info {};
  if (!isOpen() || ::fstat(static_cast<int>(native_), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

std::size_t OpenedFile::read(char* data, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(native_), data, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "read");
  }
}

}  // namespace vemo
