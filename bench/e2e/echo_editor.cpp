/* The minimal editor behind both relays: serves a Unix socket and writes
   back every byte it reads, one connection at a time. */
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un address = {0};
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
  unlink(argv[1]);
  if (bind(listener, (struct sockaddr*)&address, sizeof address) != 0 || listen(listener, 8) != 0) return 1;
  static char buffer[65536];
  for (;;) {
    int peer = accept(listener, NULL, NULL);
    if (peer < 0) continue;
    for (;;) {
      ssize_t got = read(peer, buffer, sizeof buffer);
      if (got <= 0) break;
      ssize_t done = 0;
      while (done < got) {
        ssize_t wrote = write(peer, buffer + done, (size_t)(got - done));
        if (wrote <= 0) break;
        done += wrote;
      }
      if (done < got) break;
    }
    close(peer);
  }
}
