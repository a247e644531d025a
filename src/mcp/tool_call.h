// A tool call in flight and the provider interface that executes tool calls.
// Everything here runs on the engine's thread.
#pragma once

#include "json/json.h"
#include "mcp/descriptors.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vemo {

class MCPServer;

// Always created with std::make_shared. The server holds it only weakly; the
// provider keeps it alive for as long as it needs. Exactly one reply per
// registered call: complete() sends it, and a call dropped uncompleted
// answers with the abandonment result from its destructor.
struct MCPToolCall {
  // Shared between a server and all its calls, so a call can outlive the
  // server: the destructor of MCPServer sets `server` to null.
  struct Link {
    MCPServer* server = nullptr;
  };

  MCPToolCall() = default;
  MCPToolCall(const MCPToolCall&) = delete;
  MCPToolCall& operator=(const MCPToolCall&) = delete;
  ~MCPToolCall();

  // Only the first call counts.
  void complete(MCPToolResult result);

  std::shared_ptr<Link> link;
  std::string idKey;           // compact JSON text of the request id
  JsonDocument id;             // copy of the request id
  JsonDocument progressToken;  // string or integer, else null
  JsonDocument arguments;      // object; empty object when the request had none
  std::string toolName;
  bool perRequestMode = false;
  bool cancelled = false;
  std::function<void()> onCancel;
  bool completed = false;
};

class IMCPToolProvider {
 public:
  virtual ~IMCPToolProvider() = default;
  // The tools to list for a profile (empty when none), in listing order.
  // The same for a profile throughout the provider's life: the engine
  // writes each listing once and answers later requests with that text.
  virtual std::vector<MCPToolDescriptor> listTools(std::string_view profile) = 0;
  // Whether a "tools/call" for that name may be handed to callTool.
  virtual bool hasTool(std::string_view name) = 0;
  // Completes the call now or later (keeping the pointer), on the engine's thread.
  virtual void callTool(std::shared_ptr<MCPToolCall> call) = 0;
};

}  // namespace vemo
