// A file opened to be read whole while another process may replace it at
// any moment: opened first, never waiting on the open (POSIX: a FIFO does not
// wait for a writer; Windows: a pipe name connects or fails at once), and
// its kind and size taken from the open handle, so that what is checked is
// what is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace vemo {

enum class OpenedFileKind { Regular, Directory, Other };

class OpenedFile {
 public:
  // Opens `path` for reading, without restricting other processes' access.
  explicit OpenedFile(const std::filesystem::path& path);
  ~OpenedFile();
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  bool isOpen() const;
  // Of the open file; Other when it cannot be told.
  OpenedFileKind kind() const;
  // Of an open regular file; empty when it cannot be read.
  std::optional<std::uint64_t> size() const;
  // Up to `size` bytes, 0 at the end. Throws std::system_error on a failed
  // read.
  std::size_t read(char* data, std::size_t size);

 private:
  std::intptr_t native_;  // the descriptor, or the HANDLE; -1 when not open
};

}  // namespace vemo
