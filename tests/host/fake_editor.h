// The editor's side of the endpoint for the bridge host's tests: accepts one
// connection, reads lines, writes lines, hangs up. The platform halves serve
// a named pipe (Windows) or a Unix socket (POSIX).
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace vemo {

class FakeEditor {
 public:
  FakeEditor();
  ~FakeEditor();
  FakeEditor(const FakeEditor&) = delete;
  FakeEditor& operator=(const FakeEditor&) = delete;

  bool accept();
  void write(const std::string& bytes);
  void hangUp();
  // The next line without its "\n"; "<closed>" or "<timeout>" when none came.
  std::string readLine();
  const std::string& endpoint() const { return endpoint_; }

 private:
  struct Endpoint;  // the platform's listener and connection
  // Appends what arrives next to pending_; the reason when nothing can.
  std::optional<std::string> receive();

  std::unique_ptr<Endpoint> io_;
  std::string endpoint_;
  std::string pending_;
};

// An endpoint nobody serves.
std::string missingEndpoint();

}  // namespace vemo
