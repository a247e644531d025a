// A debugger-output sink that records every message, installed for the life
// of the object.
#pragma once

#include <string>
#include <vector>

#include "platform/diagnostics.h"

namespace vemo::testing {

class RecordingDebugSink {
 public:
  RecordingDebugSink() {
    setDebugOutputSink([this](const std::string& message) { messages.push_back(message); });
  }
  ~RecordingDebugSink() { setDebugOutputSink({}); }
  RecordingDebugSink(const RecordingDebugSink&) = delete;
  RecordingDebugSink& operator=(const RecordingDebugSink&) = delete;

  std::vector<std::string> messages;
};

}  // namespace vemo::testing
