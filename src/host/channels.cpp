// The part of the byte channels that is the same on every platform: the
// loop's editor connection.

#include "host/channels.h"

#include "host/channels_detail.h"

#include <utility>

namespace vemo {

std::unique_ptr<LoopIo> makeSystemLoopIo(PipeConnectionPtr editor) {
  return std::make_unique<SystemLoopIo>(std::move(editor));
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

}  // namespace vemo
