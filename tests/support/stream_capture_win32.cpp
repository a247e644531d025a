#include <fcntl.h>
#include <io.h>

#include "support/stream_capture.h"

namespace vemo::testing::capture_detail {

int duplicate(int fd) { return ::_dup(fd); }
void redirect(int from, int to) { ::_dup2(from, to); }
void close(int fd) { ::_close(fd); }
int descriptorOf(std::FILE* file) { return ::_fileno(file); }
// Standard streams start in text mode; _dup2 copied the file's binary mode.
void translateAsConsole(int fd) { ::_setmode(fd, _O_TEXT); }

}  // namespace vemo::testing::capture_detail
