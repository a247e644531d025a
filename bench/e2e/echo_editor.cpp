/* The minimal editor behind both relays: serves a Unix socket, one
   connection at a time, and writes back every byte it reads or, with
   --answer, answers every request it reads (answers.h). */
#include "answers.h"

#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static bool writeAll(int fd, const char* data, size_t left) {
  while (left > 0) {
    ssize_t wrote = write(fd, data, left);
    if (wrote <= 0) return false;
    data += wrote;
    left -= (size_t)wrote;
  }
  return true;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const bool answering = argc > 2 && strcmp(argv[2], "--answer") == 0;
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
  unlink(argv[1]);
  if (bind(listener, (struct sockaddr*)&address, sizeof address) != 0 || listen(listener, 8) != 0) return 1;
  static char buffer[65536];
  std::string out;
  for (;;) {
    int peer = accept(listener, NULL, NULL);
    if (peer < 0) continue;
    vemo::bench::Answers answers;
    for (;;) {
      ssize_t got = read(peer, buffer, sizeof buffer);
      if (got <= 0) break;
      if (!answering) {
        if (!writeAll(peer, buffer, (size_t)got)) break;
        continue;
      }
      out.clear();
      answers.feed(buffer, (size_t)got, out);
      if (!writeAll(peer, out.data(), out.size())) break;
    }
    close(peer);
  }
}
