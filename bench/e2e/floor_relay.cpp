/* Floors for relayed messages: copy bytes from standard input to a Unix
   socket and from the socket to standard output, all descriptors
   non-blocking and waited on with poll (a relay that blocked in one
   direction could deadlock against the echo).

   Plain mode moves bytes as they come, one 64 KiB buffer per direction: the
   speed of the pipes themselves. With --lines it forwards only whole lines,
   each kept until its newline has arrived, as any relay must that answers a
   line it cannot accept instead of passing it on: the least a line relay
   costs, with nothing else done. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <initializer_list>

struct Direction {
  int from, to;
  char* buffer;
  size_t capacity;
  size_t start, end; /* bytes held */
  size_t ready;      /* end of the bytes that may be written */
  size_t scanned;    /* where the search for the next newline goes on */
};

static int wholeLines;

static void grow(Direction* d) {
  if (d->start > 0) {
    memmove(d->buffer, d->buffer + d->start, d->end - d->start);
    d->end -= d->start, d->ready -= d->start, d->scanned -= d->start, d->start = 0;
  }
  if (d->end == d->capacity) {
    d->capacity *= 2;
    d->buffer = static_cast<char*>(realloc(d->buffer, d->capacity));
  }
}

/* Moves what it can; 0 when a side ended or failed. */
static int step(Direction* d, short readable, short writable) {
  if (d->start == d->ready && readable) {
    if (d->end == d->capacity) grow(d);
    ssize_t got = read(d->from, d->buffer + d->end, d->capacity - d->end);
    if (got == 0 || (got < 0 && errno != EAGAIN)) return 0;
    if (got > 0) d->end += (size_t)got;
    if (!wholeLines) {
      d->ready = d->end;
    } else {
      const char* newline = static_cast<const char*>(memrchr(d->buffer + d->scanned, '\n', d->end - d->scanned));
      if (newline != NULL) d->ready = (size_t)(newline - d->buffer) + 1;
      d->scanned = d->end;
    }
  }
  if (d->start < d->ready && (writable || readable)) {
    ssize_t wrote = write(d->to, d->buffer + d->start, d->ready - d->start);
    if (wrote < 0 && errno != EAGAIN) return 0;
    if (wrote > 0) d->start += (size_t)wrote;
    if (d->start == d->end) d->start = d->end = d->ready = d->scanned = 0;
  }
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  wholeLines = argc > 2 && strcmp(argv[2], "--lines") == 0;
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
  if (connect(sock, (struct sockaddr*)&address, sizeof address) != 0) return 1;
  for (int fd : {0, 1, sock}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  static Direction up = {0, sock, static_cast<char*>(malloc(65536)), 65536, 0, 0, 0, 0};
  static Direction down = {sock, 1, static_cast<char*>(malloc(65536)), 65536, 0, 0, 0, 0};
  for (;;) {
    struct pollfd fds[3] = {
        {0, static_cast<short>(up.start == up.ready ? POLLIN : 0), 0},
        {sock, static_cast<short>((down.start == down.ready ? POLLIN : 0) | (up.start < up.ready ? POLLOUT : 0)), 0},
        {1, static_cast<short>(down.start < down.ready ? POLLOUT : 0), 0}};
    if (poll(fds, 3, -1) < 0) continue;
    if (!step(&up, fds[0].revents & (POLLIN | POLLHUP), fds[1].revents & POLLOUT)) return 0;
    if (!step(&down, fds[1].revents & (POLLIN | POLLHUP), fds[2].revents & POLLOUT)) return 0;
  }
}
