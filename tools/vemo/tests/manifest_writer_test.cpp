// The manifest the editor writes: the built-in sample with the two checked
// members filled in, written whole or not at all.
#include "manifest_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "json/json.h"
#include "manifest/manifest.h"
#include "test_paths.h"

namespace vemo::editor {
namespace {

namespace fs = std::filesystem;

// Member names are gathered in document order, so comparing two lists checks both which members
// exist and where they stand. Passing the length avoids relying on a terminator.
std::vector<std::string> memberNames(const JsonValue& object) {
  std::vector<std::string> names;
  for (const auto& m : object.GetObject()) names.emplace_back(m.name.GetString(), m.name.GetStringLength());
  return names;
}

TEST(ManifestText, FillsVersionAndStampInPlaceAndKeepsEverythingElse) {
  const std::string text = buildManifestText(builtInManifest(), "4.6", "123:456;7:8");
  const std::optional<MCPManifest> manifest = parseManifest(text);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->version, "4.6");
  EXPECT_EQ(manifest->executable_stamp, "123:456;7:8");

  JsonDocument written, sample;
  jsonParse(written, text);
  jsonParse(sample, builtInManifest());
  // The same names in the same order prove the two filled members were overwritten where the
  // sample has them, not removed and appended at the end.
  EXPECT_EQ(memberNames(written), memberNames(sample));
  // Once the two filled members are dropped from both documents, the serialized rest must match
  // exactly, so no other member's value or order changed.
  for (const char* name : {"version", "executable_stamp"}) {
    written.RemoveMember(name);
    sample.RemoveMember(name);
  }
  EXPECT_EQ(jsonToString(written), jsonToString(sample));
}

TEST(ManifestText, AddsMissingMembersAndRefusesANonObject) {
  // When the input lacks both members, they are appended after the existing ones, version first,
  // then executable_stamp. The output uses two-space indentation and ends with a newline, and an
  // empty stamp is still written as "".
  EXPECT_EQ(buildManifestText(R"({"format":1})", "0.0", ""),
            "{\n  \"format\": 1,\n  \"version\": \"0.0\",\n  \"executable_stamp\": \"\"\n}\n");
  // A top-level array is refused with a runtime_error instead of being filled.
  EXPECT_THROW(buildManifestText("[1]", "4.6", ""), std::runtime_error);
}

class ManifestFileTest : public ::testing::Test {
 protected:
  // Each test gets a folder named after itself. Removing it first clears leftovers from an earlier
  // run that stopped before TearDown.
  void SetUp() override {
    dir = uniqueTempPath("manifest");
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Folder listing lets tests check that no temporary file is left beside the manifest.
  std::vector<std::string> entries(const fs::path& folder) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names;
  }

  fs::path dir;
};

TEST_F(ManifestFileTest, CreatesFoldersAndReplacesAnOldFileLeavingNothingElse) {
  const fs::path path = dir / "a" / "b" / "mcp_manifest.json";
  std::string error;
  // Neither a nor b exists before the first write, so the writer must create both. The second
  // write then replaces an existing file.
  ASSERT_TRUE(writeManifestFile(path, "first", error)) << error;
  ASSERT_TRUE(writeManifestFile(path, "second", error)) << error;
  EXPECT_EQ(read(path), "second");
  // Only the manifest remains, so any intermediate file the writer used was renamed into place or
  // removed.
  EXPECT_EQ(entries(path.parent_path()), std::vector<std::string>{"mcp_manifest.json"});
}

TEST_F(ManifestFileTest, FailsCleanlyWhenTheFolderCannotBeMade) {
  // A regular file named "file" stands where the manifest's folder must go, so the folder cannot
  // be created.
  std::ofstream(dir / "file") << "x";
  std::string error;
  EXPECT_FALSE(writeManifestFile(dir / "file" / "mcp_manifest.json", "text", error));
  EXPECT_FALSE(error.empty());
  // The target is a folder: the temporary file is written, the rename fails,
  // and the temporary file is removed again.
  fs::create_directories(dir / "taken" / "mcp_manifest.json" / "inside");
  // The error string is reused, so clearing it makes the next check see only this call's message.
  error.clear();
  EXPECT_FALSE(writeManifestFile(dir / "taken" / "mcp_manifest.json", "text", error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(entries(dir / "taken"), std::vector<std::string>{"mcp_manifest.json"});
}

}  // namespace
}  // namespace vemo::editor
