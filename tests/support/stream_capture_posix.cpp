/*
 * POSIX descriptor calls behind StreamCapture: dup saves the stream, dup2 points it at the capture
 * file or back, and fileno finds the file's descriptor.
 */
#include <unistd.h>

#include "support/stream_capture.h"

namespace vemo::testing::capture_detail {

int duplicate(int fd) { return ::dup(fd); }
void redirect(int from, int to) { ::dup2(from, to); }
void close(int fd) { ::close(fd); }
int descriptorOf(std::FILE* file) { return ::fileno(file); }
// POSIX streams translate nothing.
void translateAsConsole(int) {}

}  // namespace vemo::testing::capture_detail
