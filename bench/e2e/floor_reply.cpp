/* Floor for local answers: answers every line on standard input with one
   fixed reply, or, for a line holding "tools/list", with the listing bytes
   read from the file named by its argument. Plain blocking reads and
   writes; the replies to every line that one read brought are written
   together, as any program answering a batch of lines can. With --poll as
   its second argument it waits in poll before each read, as a program must
   that waits on more than one peer. */
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char reply[] = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n";

static char pending[1 << 20];
static size_t pendingSize = 0;

static bool writeAll(const char* data, size_t left) {
  while (left > 0) {
    ssize_t done = write(1, data, left);
    if (done <= 0) return false;
    data += done;
    left -= (size_t)done;
  }
  return true;
}

static bool flush() {
  const bool written = writeAll(pending, pendingSize);
  pendingSize = 0;
  return written;
}

static bool answer(const char* data, size_t size) {
  if (pendingSize + size > sizeof pending && !flush()) return false;
  if (size > sizeof pending) return writeAll(data, size);
  memcpy(pending + pendingSize, data, size);
  pendingSize += size;
  return true;
}

int main(int argc, char** argv) {
  char* listing = NULL;
  size_t listingSize = 0;
  if (argc > 1) {
    FILE* file = fopen(argv[1], "rb");
    if (file == NULL) return 1;
    fseek(file, 0, SEEK_END);
    listingSize = (size_t)ftell(file);
    fseek(file, 0, SEEK_SET);
    listing = static_cast<char*>(malloc(listingSize));
    if (fread(listing, 1, listingSize, file) != listingSize) return 1;
    fclose(file);
  }
  const bool waitInPoll = argc > 2 && strcmp(argv[2], "--poll") == 0;
  static char buffer[65536];
  size_t used = 0;
  for (;;) {
    struct pollfd in = {0, POLLIN, 0};
    if (waitInPoll && poll(&in, 1, -1) < 0) return 1;
    ssize_t got = read(0, buffer + used, sizeof buffer - used);
    if (got <= 0) return 0;
    used += (size_t)got;
    char* start = buffer;
    char* newline;
    while ((newline = static_cast<char*>(memchr(start, '\n', used - (size_t)(start - buffer)))) != NULL) {
      *newline = 0;
      const bool list = listing != NULL && strstr(start, "tools/list") != NULL;
      if (!(list ? answer(listing, listingSize) : answer(reply, sizeof reply - 1))) return 0;
      start = newline + 1;
    }
    if (!flush()) return 0;
    used -= (size_t)(start - buffer);
    memmove(buffer, start, used);
  }
}
