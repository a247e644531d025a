// A client of the editor's endpoint, opened as the bridge opens it but with
// no owner check: lets a test ask the editor directly what it answers.
#pragma once

#include "e2e/process.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vemo::e2e {

class EndpointClient {
 public:
  static std::unique_ptr<EndpointClient> connect(const std::string& endpoint, std::string& error);
  ~EndpointClient();
  EndpointClient(const EndpointClient&) = delete;
  EndpointClient& operator=(const EndpointClient&) = delete;

  bool writeLine(std::string_view line);
  std::optional<std::string> readLine(milliseconds timeout = kWait) { return in_.nextLine(timeout); }
  struct Impl;

 private:
  EndpointClient() = default;
  std::unique_ptr<Impl> impl_;
  LineQueue in_;
};

// What an editor ended by a kill leaves of its endpoint: on POSIX the socket
// file stays in the runtime folder (a clean exit removes it), so a test that
// kills editors removes it. Windows pipes vanish with their last handle.
void removeEndpointLeftovers(const std::string& endpoint);

// The socket file an endpoint stands for on POSIX, found as the set-up check
// finds it (no folder created); none on Windows, where a pipe has no file.
std::optional<std::filesystem::path> endpointSocketFile(const std::string& endpoint);

}  // namespace vemo::e2e
