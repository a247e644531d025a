/* The minimal editor behind both relays, Windows: serves a named pipe and
   writes back every byte it reads, one connection at a time. */
#include "platform/win32.h"

#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  wchar_t name[256];
  if (MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, name, 256) == 0) return 2;
  static char buffer[65536];
  const HANDLE pipe = CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                                       sizeof buffer, sizeof buffer, 0, NULL);
  if (pipe == INVALID_HANDLE_VALUE) return 1;
  for (;;) {
    if (!ConnectNamedPipe(pipe, NULL) && GetLastError() != ERROR_PIPE_CONNECTED) continue;
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(pipe, buffer, sizeof buffer, &got, NULL) || got == 0) break;
      DWORD done = 0;
      while (done < got) {
        DWORD wrote = 0;
        if (!WriteFile(pipe, buffer + done, got - done, &wrote, NULL)) break;
        done += wrote;
      }
      if (done < got) break;
    }
    DisconnectNamedPipe(pipe);
  }
}
