// The life of one tool call: completed once by its provider, or answered by
// the engine when the provider lets go of it without completing.
#include "mcp/tool_call.h"

#include "mcp/server.h"

#include <utility>

namespace vemo {

MCPToolCall::~MCPToolCall() {
  if (completed || !link || link->server == nullptr) return;
  completed = true;
  MCPToolResult result;
  result.content.push_back(textContent("Internal error: the call was abandoned."));
  result.isError = true;
  // A destructor must not throw; a channel that fails here loses only this
  // one reply, which a throw would turn into the end of the process.
  try {
    link->server->finishToolCall(*this, std::move(result));
  } catch (...) {
  }
}

void MCPToolCall::complete(MCPToolResult result) {
  if (completed) return;
  completed = true;
  // Never registered, or the server is gone: nobody is left to answer.
  if (!link || link->server == nullptr) return;
  link->server->finishToolCall(*this, std::move(result));
}

}  // namespace vemo
