// The bridge's side of an editor connection, reduced to what the tests need:
// connect to an endpoint, write bytes, read lines. POSIX and Win32 versions.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vemo::editor {

class TestClient {
 public:
  // Null when nobody serves the endpoint.
  static std::unique_ptr<TestClient> connect(const std::string& endpoint);
  virtual ~TestClient() = default;
  virtual bool write(std::string_view bytes) = 0;
  // The next line without its newline; nothing at the end of the stream, or
  // when the server stays silent for kReadTimeoutMs (a silent server then
  // fails the test instead of hanging it).
  virtual std::optional<std::string> readLine() = 0;
  static constexpr int kReadTimeoutMs = 30000;
};

// An endpoint name no other test uses, in the form the platform's editor takes.
std::string uniqueTestEndpoint(std::string_view tag);

}  // namespace vemo::editor
