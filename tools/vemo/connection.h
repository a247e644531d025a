// One connection from a bridge: lines in, one MCPServer per connection (the
// bridge sends its hello first on every connection), replies out. The
// misbehaviour switches act here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "documents.h"
#include "endpoint.h"
#include "event_log.h"
#include "manifest/manifest.h"
#include "switches.h"

namespace vemo::editor {

// What every connection shares; everything in it outlives the connections.
struct EditorContext {
  const EditorSwitches& switches;
  EventLog& log;
  const MCPManifest& manifest;
  DocumentStore& documents;
};

// The tool name of a "tools/call" request, or empty for any other line.
std::string toolCallName(std::string_view line);

// Serves the stream until the peer ends it, a write fails, or
// VEMO_EDITOR_CLOSE_ON asks to close; then closes it. `number` names the
// connection in the log. Runs on the connection's own thread.
void serveConnection(IByteStream& stream, EditorContext& context, uint64_t number);

}  // namespace vemo::editor
