/* The minimal editor behind both relays, Windows: serves a named pipe, one
   connection at a time, and writes back every byte it reads or, with
   --answer, answers every request it reads (answers.h). */
#include "answers.h"

#include "platform/win32.h"

#include <stdlib.h>
#include <string.h>

static bool writeAll(HANDLE pipe, const char* data, size_t left) {
  while (left > 0) {
    DWORD wrote = 0;
    if (!WriteFile(pipe, data, (DWORD)left, &wrote, NULL)) return false;
    data += wrote;
    left -= wrote;
  }
  return true;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const bool answering = argc > 2 && strcmp(argv[2], "--answer") == 0;
  wchar_t name[256];
  if (MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, name, 256) == 0) return 2;
  static char buffer[65536];
  const HANDLE pipe = CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                                       sizeof buffer, sizeof buffer, 0, NULL);
  if (pipe == INVALID_HANDLE_VALUE) return 1;
  std::string out;
  for (;;) {
    if (!ConnectNamedPipe(pipe, NULL) && GetLastError() != ERROR_PIPE_CONNECTED) continue;
    vemo::bench::Answers answers;
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(pipe, buffer, sizeof buffer, &got, NULL) || got == 0) break;
      if (!answering) {
        if (!writeAll(pipe, buffer, got)) break;
        continue;
      }
      out.clear();
      answers.feed(buffer, got, out);
      if (!writeAll(pipe, out.data(), out.size())) break;
    }
    DisconnectNamedPipe(pipe);
  }
}
