/* Floor for relayed messages: copies bytes from standard input to a Unix
   socket and from the socket to standard output, one 64 KiB buffer per
   direction, all descriptors non-blocking and waited on with poll (a relay
   that blocked in one direction could deadlock against the echo). */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <initializer_list>

struct Direction {
  int from, to;
  char buffer[65536];
  size_t start, end;
};

/* Moves what it can; 0 when a side ended or failed. */
static int step(Direction* d, short readable, short writable) {
  if (d->start == d->end && readable) {
    ssize_t got = read(d->from, d->buffer, sizeof d->buffer);
    if (got == 0 || (got < 0 && errno != EAGAIN)) return 0;
    if (got > 0) d->start = 0, d->end = (size_t)got;
  }
  if (d->start < d->end && (writable || readable)) {
    ssize_t wrote = write(d->to, d->buffer + d->start, d->end - d->start);
    if (wrote < 0 && errno != EAGAIN) return 0;
    if (wrote > 0) d->start += (size_t)wrote;
  }
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
  if (connect(sock, (struct sockaddr*)&address, sizeof address) != 0) return 1;
  for (int fd : {0, 1, sock}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  static Direction up = {0, sock, {}, 0, 0}, down = {sock, 1, {}, 0, 0};
  for (;;) {
    struct pollfd fds[3] = {
        {0, static_cast<short>(up.start == up.end ? POLLIN : 0), 0},
        {sock, static_cast<short>((down.start == down.end ? POLLIN : 0) | (up.start < up.end ? POLLOUT : 0)), 0},
        {1, static_cast<short>(down.start < down.end ? POLLOUT : 0), 0}};
    if (poll(fds, 3, -1) < 0) continue;
    if (!step(&up, fds[0].revents & (POLLIN | POLLHUP), fds[1].revents & POLLOUT)) return 0;
    if (!step(&down, fds[1].revents & (POLLIN | POLLHUP), fds[2].revents & POLLOUT)) return 0;
  }
}
