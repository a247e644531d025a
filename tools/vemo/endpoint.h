// The editor's end of the pipe. On Windows a named pipe, a new instance for
// every client; on POSIX its stand-in, a Unix stream socket in the runtime
// directory that admits only processes of our own user. Above this header
// the editor does not know which one it is on.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace vemo::editor {

class EventLog;

// One accepted connection. Used by one thread at a time.
class IByteStream {
 public:
  virtual ~IByteStream() = default;
  // Blocks for the next bytes; 0 when the peer has ended the stream or the read failed.
  virtual size_t read(char* buffer, size_t size) = 0;
  // Writes every byte (in pieces of at most 1 MiB); false on failure.
  virtual bool writeAll(std::string_view bytes) = 0;
  // Ends the connection; bytes already written still reach the peer.
  virtual void close() = 0;
};

class EndpointListener {
 public:
  // Starts serving the endpoint named as the bridge names it (Windows pipe
  // name, or on POSIX whatever endpointSocketPath maps it to). Null with
  // `error` set when it cannot, including when another editor already
  // serves that name. Refused peers are noted in `log`.
  static std::unique_ptr<EndpointListener> open(const std::string& endpoint, EventLog& log, std::string& error);

  virtual ~EndpointListener() = default;
  // The next client, or null when `timeoutMs` passed first (negative: no limit).
  virtual std::unique_ptr<IByteStream> accept(int timeoutMs) = 0;
  // Keeps new clients from finding the endpoint (POSIX: removes our socket
  // file); clients that already connected can still be accepted. On Windows
  // a pipe name cannot be hidden while its instance is open, so this does
  // nothing there.
  virtual void stopNewConnections() = 0;
  // Stops serving and removes what a later editor would trip over (the
  // socket file on POSIX). Called before a deliberate exit.
  virtual void withdraw() = 0;
};

}  // namespace vemo::editor
