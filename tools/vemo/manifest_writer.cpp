// Building and writing the editor's manifest file.
#include "manifest_writer.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <fstream>
#include <stdexcept>
#include <system_error>

#include "json/json.h"
#include "platform/text.h"
#include "sample_manifest.h"  // generated at build time from samples/mcp_manifest.json
#include "system.h"

namespace vemo::editor {
namespace {

// Paths in messages as UTF-8 (path::string() would throw on Windows for
// characters outside the ANSI code page).
std::string displayPath(const std::filesystem::path& path) {
  try {
    return pathToUtf8(path);
  } catch (const std::exception&) {
    return "(unprintable path)";
  }
}

void setStringMember(JsonValue& root, std::string_view name, std::string_view text, JsonAllocator& alloc) {
  if (JsonValue* member = jsonFindMember(&root, name)) {
    *member = jsonMakeString(text, alloc);
  } else {
    jsonAddStringMember(root, name, text, alloc);
  }
}

}  // namespace

std::string_view builtInManifest() { return sampleManifestText; }

std::string buildManifestText(std::string_view sample, std::string_view version, std::string_view stamp) {
  JsonDocument doc;
  jsonParse(doc, sample);
  if (doc.HasParseError() || !doc.IsObject()) throw std::runtime_error("the built-in manifest is not a JSON object");
  setStringMember(doc, "version", version, doc.GetAllocator());
  setStringMember(doc, "executable_stamp", stamp, doc.GetAllocator());

  // Pretty-printed for the people who open the file; the bridge does not care.
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
  writer.SetIndent(' ', 2);
  doc.Accept(writer);
  std::string text(buffer.GetString(), buffer.GetSize());
  text.push_back('\n');
  return text;
}

bool writeManifestFile(const std::filesystem::path& path, std::string_view text, std::string& error) {
  std::error_code ec;
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    std::filesystem::create_directories(parent, ec);
    if (ec) {
      error = "cannot create the folder '" + displayPath(parent) + "': " + ec.message();
      return false;
    }
  }
  // The process id keeps two editors writing at once from sharing a temporary file.
  std::filesystem::path temp = path;
  temp += ".tmp-" + std::to_string(currentProcessId());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
      error = "cannot write '" + displayPath(temp) + "'";
      std::filesystem::remove(temp, ec);
      return false;
    }
  }
  if (!replaceFile(temp, path, error)) {
    error = "cannot replace '" + displayPath(path) + "': " + error;
    std::filesystem::remove(temp, ec);
    return false;
  }
  return true;
}

}  // namespace vemo::editor
