// The part of the byte channels that is the same on every platform: the
// loop's editor connection.

#include "host/channels.h"

#include "host/channels_detail.h"

#include <utility>

namespace vemo {

std::unique_ptr<LoopIo> makeSystemLoopIo(PipeConnectionPtr editor) {
  return std::make_unique<SystemLoopIo>(std::move(editor));
}

IoResult LoopIo::writeClientGather(const IoSlice* slices, std::size_t count) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const IoResult result = writeClient(slices[i].data, slices[i].size);
    // What went before a refusal is still written; a failure ends it all.
    if (result.status == IoStatus::Ended) return result;
    if (result.status == IoStatus::WouldBlock) break;
    total += result.bytes;
    if (result.bytes < slices[i].size) break;
  }
  if (total == 0) return {IoStatus::WouldBlock, 0};
  return {IoStatus::Done, total};
}

PipeOpenResult SystemLoopIo::openEditor(const std::string& endpoint, std::string& error) {
  PipeOpenResult result = PipeOpenResult::NotListening;
  PipeConnectionPtr connection = tryOpenEditorPipe(endpoint, result, error);
  if (connection) editor_ = std::move(connection);
  return result;
}

IoResult SystemLoopIo::readEditor(char* data, std::size_t size) {
  if (!editor_) return {IoStatus::Ended, 0};
  return readPipe(*editor_, data, size);
}

IoResult SystemLoopIo::writeEditor(const char* data, std::size_t size) {
  if (!editor_) return {IoStatus::Ended, 0};
  return writePipe(*editor_, data, size);
}

void SystemLoopIo::closeEditor() { editor_.reset(); }

bool SystemLoopIo::startEditor(std::string& error) { return vemo::launchEditor({}, std::nullopt, error, &started_); }

}  // namespace vemo
