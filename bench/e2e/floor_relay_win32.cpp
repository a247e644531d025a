/* Floors for relayed messages, Windows: copy bytes from standard input to
   a named pipe and from the pipe to standard output, one thread per
   direction with plain blocking calls (the standard handles cannot be
   waited on; the pipe is opened overlapped so that its read and its write
   do not wait for each other).

   Plain mode moves bytes as they come: the speed of the pipes themselves.
   With --lines it forwards only whole lines, each kept until its newline has
   arrived: the least a line relay costs, with nothing else done. */
#include "platform/win32.h"

#include <stdlib.h>
#include <string.h>

#include <thread>

static bool wholeLines;
static HANDLE pipe;

/* One blocking transfer on a handle, overlapped or not. */
static bool transfer(HANDLE handle, bool write, char* data, DWORD size, DWORD* done) {
  if (handle != pipe) {
    return write ? WriteFile(handle, data, size, done, NULL) : ReadFile(handle, data, size, done, NULL);
  }
  OVERLAPPED overlapped = {};
  overlapped.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
  BOOL ok = write ? WriteFile(handle, data, size, NULL, &overlapped) : ReadFile(handle, data, size, NULL, &overlapped);
  if (ok || GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(handle, &overlapped, done, TRUE);
  CloseHandle(overlapped.hEvent);
  return ok;
}

/* Copies one direction until a side ends or fails, then ends the relay. */
[[noreturn]] static void relay(HANDLE from, HANDLE to) {
  size_t capacity = 65536, end = 0;
  char* buffer = static_cast<char*>(malloc(capacity));
  for (;;) {
    if (end == capacity) buffer = static_cast<char*>(realloc(buffer, capacity *= 2));
    DWORD got = 0;
    if (!transfer(from, false, buffer + end, (DWORD)(capacity - end), &got) || got == 0) break;
    const size_t scanned = end;
    end += got;
    size_t ready = end;
    if (wholeLines) {
      ready = 0;
      for (size_t i = end; i > scanned; --i) {
        if (buffer[i - 1] == '\n') {
          ready = i;
          break;
        }
      }
    }
    for (size_t start = 0; start < ready;) {
      DWORD wrote = 0;
      if (!transfer(to, true, buffer + start, (DWORD)(ready - start), &wrote)) ExitProcess(0);
      start += wrote;
    }
    memmove(buffer, buffer + ready, end - ready);
    end -= ready;
  }
  ExitProcess(0);
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  wholeLines = argc > 2 && strcmp(argv[2], "--lines") == 0;
  wchar_t name[256];
  if (MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, name, 256) == 0) return 2;
  pipe = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, NULL);
  if (pipe == INVALID_HANDLE_VALUE) return 1;
  std::thread up(relay, GetStdHandle(STD_INPUT_HANDLE), pipe);
  relay(pipe, GetStdHandle(STD_OUTPUT_HANDLE));
}
