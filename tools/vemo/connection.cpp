// Serving one bridge connection.
#include "connection.h"

#include <chrono>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "editor_tools.h"
#include "wire/line_framer.h"
#include "json/json.h"
#include "mcp/server.h"
#include "system.h"

namespace vemo::editor {
namespace {

// Writes each reply as one line, after the reply delay when one is set. A
// failed write is remembered; the connection ends after the current line.
class StreamChannel final : public IMessageChannel {
 public:
  StreamChannel(IByteStream& stream, uint32_t delayMs) : stream_(stream), delayMs_(delayMs) {}

  void send(std::string message) override {
    if (failed_) return;
    if (delayMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
    message.push_back('\n');
    if (!stream_.writeAll(message)) failed_ = true;
  }

  bool failed() const { return failed_; }

 private:
  IByteStream& stream_;
  uint32_t delayMs_;
  bool failed_ = false;
};

}  // namespace

std::string toolCallName(std::string_view line) {
  JsonDocument doc;
  jsonParse(doc, line);
  if (doc.HasParseError() || jsonMemberString(&doc, "method") != "tools/call") return {};
  return std::string(jsonMemberString(jsonFindMember(&doc, "params"), "name"));
}

void serveConnection(IByteStream& stream, EditorContext& context, uint64_t number) {
  const EditorSwitches& switches = context.switches;
  const std::string prefix = "connection " + std::to_string(number) + " ";
  context.log.write(prefix + "opened");

  StreamChannel channel(stream, switches.replyDelayMs);
  EditorToolProvider provider(context.manifest, context.documents);
  provider.setProgressSink([&channel](std::string line) { channel.send(std::move(line)); });
  provider.holdCallsOf(switches.holdOn,
                       [&](const std::string& idKey) { context.log.write(prefix + "cancelled " + idKey); });
  MCPServer server(channel, provider, context.manifest.server);
  LineFramer framer(maxMessageBytes);
  std::vector<char> buffer(65536);
  const bool watchTools = !switches.crashOn.empty() || !switches.closeOn.empty() || !switches.hangOn.empty();

  bool open = true;
  while (open && !channel.failed()) {
    const size_t n = stream.read(buffer.data(), buffer.size());
    if (n == 0) break;
    for (FramedLine& line : framer.feed(std::string_view(buffer.data(), n))) {
      if (line.tooLong) {
        context.log.write(prefix + "dropped a line longer than " + std::to_string(maxMessageBytes) + " bytes");
        continue;
      }
      context.log.write(prefix + "received " + line.text);
      if (watchTools) {
        const std::string tool = toolCallName(line.text);
        // "crash on draw": the switch that fires, in the log.
        auto logSwitch = [&](std::string_view which) {
          std::string text = prefix;
          text.append(which).append(" on ").append(tool);
          context.log.write(text);
        };
        if (!tool.empty() && tool == switches.crashOn) {
          logSwitch("crash");
          dieAbruptly(3);
        }
        if (!tool.empty() && tool == switches.hangOn) {
          // Holds the connection open without ever reading it again, so the
          // bridge's writes back up as they would toward a hung editor.
          logSwitch("hang");
          for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        }
        if (!tool.empty() && tool == switches.closeOn) {
          logSwitch("close");
          open = false;
          break;
        }
      }
      if (switches.neverAnswer) continue;
      try {
        server.handleMessage(line.text);
      } catch (const std::exception& e) {
        // Only a notification's handling or exhausted memory gets here; the
        // connection survives it, as a real editor should.
        context.log.write(prefix + "error " + sanitizeUtf8(e.what()));
      }
      if (channel.failed()) break;
    }
  }
  stream.close();
  context.log.write(prefix + "closed");
}

}  // namespace vemo::editor
