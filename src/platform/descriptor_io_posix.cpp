// Non-blocking reads and writes on POSIX descriptors, as the loop sees them.

#include "platform/descriptor_io.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vemo {

namespace {

// The one place that turns a read or write result into what the loop needs:
// EAGAIN is "wait for readiness", never an end.
IoResult ioResult(ssize_t done, bool reading) {
  if (done > 0) return {IoStatus::Done, static_cast<std::size_t>(done)};
  if (done == 0) return reading ? IoResult{IoStatus::Ended, 0} : IoResult{IoStatus::WouldBlock, 0};
  if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoStatus::WouldBlock, 0};
  return {IoStatus::Ended, 0};
}

template <typename Call>
ssize_t retryInterrupted(Call call) {
  ssize_t done;
  do {
    done = call();
  } while (done < 0 && errno == EINTR);
  return done;
}

}  // namespace

IoResult readDescriptor(int fd, char* data, std::size_t size) {
  return ioResult(retryInterrupted([&] { return ::read(fd, data, size); }), true);
}

IoResult writeDescriptor(int fd, const char* data, std::size_t size) {
  return ioResult(retryInterrupted([&] { return ::write(fd, data, size); }), false);
}

IoResult writeDescriptorGather(int fd, const iovec* vectors, int count) {
  return ioResult(retryInterrupted([&] { return ::writev(fd, vectors, count); }), false);
}

IoResult receiveFromSocket(int fd, char* data, std::size_t size) {
  return ioResult(retryInterrupted([&] { return ::recv(fd, data, size, MSG_DONTWAIT); }), true);
}

IoResult sendToSocket(int fd, const char* data, std::size_t size) {
  return ioResult(retryInterrupted([&] { return ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT); }), false);
}

IoResult sendToSocketGather(int fd, const iovec* vectors, int count) {
  msghdr message{};
  message.msg_iov = const_cast<iovec*>(vectors);
  message.msg_iovlen = static_cast<std::size_t>(count);
  return ioResult(retryInterrupted([&] { return ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT); }), false);
}

// A terminal or a regular file is left blocking, since its description is
// usually shared with the shell that started us, and poll already says when
// it can be used.
bool makeNonBlocking(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))) return false;
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void makeBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

}  // namespace vemo
