// The tools the reference editor executes when the bridge relays a
// "tools/call": the same tool list as the manifest it writes, a few of them
// working for real (echo, vemo_help with the live "fonts" topic, documents
// and drawing that answer with PNG images), the rest answering
// NOT_CONFIGURED. One provider per connection, all over one document store.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "documents.h"
#include "manifest/manifest.h"
#include "mcp/tool_call.h"

namespace vemo::editor {

// The largest reply_bytes echo accepts: four times the line limit is
// plenty for testing the limit and keeps a hostile number from exhausting memory.
inline constexpr uint64_t maxReplyBytes = 268435456;

// The largest answer line, its newline included: the strictest host in
// common use closes its whole transport on a longer line (hosts on the MCP
// TypeScript SDK allow 10 MiB), so the editor protocol sets this for every
// editor.
inline constexpr uint64_t maxAnswerLineBytes = 8388608;

// The largest preview, in pixels per side after scaling.
inline constexpr uint32_t maxPreviewSide = 4096;
// A preview's PNG holds 4 bytes a pixel and one a row (stored, not
// compressed) and grows by a third in base64: 1,500,000 pixels in 4096 rows
// make a line of at most about 7.7 MiB, which leaves the rest of the answer
// (the id, the other members) hundreds of kilobytes under the limit. A
// 1280 x 1280 preview would not fit.
inline constexpr uint64_t maxPreviewPixels = 1500000;

class EditorToolProvider final : public IMCPToolProvider {
 public:
  // Both must outlive the provider.
  EditorToolProvider(const MCPManifest& manifest, DocumentStore& documents);

  // The tools of the profile with that name, else of the first profile (as the bridge lists them).
  std::vector<MCPToolDescriptor> listTools(std::string_view profile) override;
  // Any tool of any profile.
  bool hasTool(std::string_view name) override;
  // Completes every call before returning, except held ones (below).
  void callTool(std::shared_ptr<MCPToolCall> call) override;

  // Calls of this tool are kept in flight without an answer until the client
  // cancels them; `cancelled` then hears the call's id text, and the engine
  // sends nothing for it. A held call that carries a progress token reports
  // progress 0 of 1 at once, as long work would. This is how progress and a
  // client's cancellation of work in flight are shown for real. (Progress is
  // not sent just before a result: a widely used client handles notifications
  // a step later than results, and would find the call already gone.)
  void holdCallsOf(std::string tool, std::function<void(const std::string& idKey)> cancelled);
  // Where "notifications/progress" lines go (the connection's channel).
  void setProgressSink(std::function<void(std::string)> sink) { progressSink_ = std::move(sink); }

 private:
  const MCPManifest& manifest_;
  DocumentStore& documents_;
  std::function<void(std::string)> progressSink_;
  std::string holdTool_;
  std::function<void(const std::string&)> holdCancelled_;
  std::vector<std::shared_ptr<MCPToolCall>> held_;
};

// The help text of the "fonts" topic: the fonts this running editor knows.
// The bridge cannot answer it from the manifest, only the editor can.
std::string fontsHelpText();

}  // namespace vemo::editor
