// What the benchmark's answering editor says, shared by its POSIX and Win32
// forms: every request line (one with a "method" and an "id") is answered
// with a result under the same id, as the editor answers a tool call; other
// lines (the bridge's hello, notifications) get nothing. A request whose
// arguments hold "answer":N gets a text of N bytes, which is how the
// benchmark asks for results of a given size; any other gets a small one.
// Only the benchmark's own requests are read, so plain searches suffice.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace vemo::bench {

class Answers {
 public:
  // Takes what one read brought and appends the answers to every request
  // it completed to `out`, so that they leave in one write.
  void feed(const char* data, std::size_t size, std::string& out) {
    held_.append(data, size);
    std::size_t start = 0;
    for (;;) {
      const std::size_t newline = held_.find('\n', start);
      if (newline == std::string::npos) break;
      answer(std::string_view(held_).substr(start, newline - start), out);
      start = newline + 1;
    }
    held_.erase(0, start);
  }

 private:
  static void answer(std::string_view line, std::string& out) {
    const std::size_t id = line.find("\"id\":");
    if (id == std::string_view::npos || line.find("\"method\"") == std::string_view::npos) return;
    const std::size_t idStart = id + 5;
    const std::size_t idEnd = line.find_first_of(",}", idStart);
    if (idEnd == std::string_view::npos) return;
    std::size_t textBytes = 2;
    const std::size_t wanted = line.find("\"answer\":");
    if (wanted != std::string_view::npos) textBytes = std::strtoull(line.data() + wanted + 9, nullptr, 10);
    out += R"({"jsonrpc":"2.0","id":)";
    out += line.substr(idStart, idEnd - idStart);
    out += R"(,"result":{"content":[{"type":"text","text":")";
    out.append(textBytes, 'r');
    out += "\"}]}}\n";
  }

  std::string held_;
};

}  // namespace vemo::bench
