// The fixture of the connection tests: an event log in a temporary file,
// read back line by line, and one connection served with the editor's
// switches and its built-in manifest.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "connection.h"
#include "manifest_writer.h"
#include "test_paths.h"

namespace vemo::editor {

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logPath = uniqueTempPath("log");
    std::filesystem::remove(logPath);
  }
  void TearDown() override { std::filesystem::remove(logPath); }

  std::vector<std::string> logLines() const {
    std::ifstream in(logPath, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  void serve(IByteStream& stream, uint64_t number = 1) {
    EventLog log(logPath);
    DocumentStore documents;
    EditorContext context{switches, log, manifest, documents};
    serveConnection(stream, context, number);
  }

  EditorSwitches switches;
  MCPManifest manifest = *parseManifest(builtInManifest());
  std::filesystem::path logPath;
};

}  // namespace vemo::editor
