// A channel that keeps every message sent through it, for tests that drive
// an engine and read back exactly what it answered.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "mcp/server.h"

namespace vemo::testing {

class CollectingChannel : public IMessageChannel {
 public:
  void send(std::string message) override { sent.push_back(std::move(message)); }

  // Returns what was sent since the last take, and forgets it.
  std::vector<std::string> take() { return std::exchange(sent, {}); }

  std::vector<std::string> sent;
};

}  // namespace vemo::testing
