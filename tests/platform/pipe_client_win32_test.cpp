// Windows: which names the pipe client takes for a pipe. Only this
// machine's pipe namespace can hold the editor's pipe; the system also
// accepts other spellings of it, and resolves ".." before it looks.

#include "platform/pipe_client.h"

#include "host/fake_editor.h"
#include "support/scratch_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace vemo {
namespace {

TEST(PipeClientNames, OnlyThisMachinesPipeNamespaceIsTriedAsAPipe) {
  testing::ScratchDir dir;
  const std::string folder = dir.path().string();
  for (const std::string& name :
       {std::string("\\\\.\\pipe\\"), "\\\\.\\pipe\\..\\" + folder, std::string("\\\\.\\pipe\\.\\..\\x"),
        std::string("\\\\server\\pipe\\x"), std::string("\\\\.\\pipex\\y"), std::string("\\\\.\\NUL")}) {
    PipeOpenResult result = PipeOpenResult::Connected;
    std::string error;
    EXPECT_FALSE(tryOpenEditorPipe(name, result, error));
    EXPECT_EQ(result, PipeOpenResult::NotAPipe) << name;
    EXPECT_EQ(error, fmt::format("The endpoint {} is not a pipe", name));
  }

  // The same pipe spelled as the system also accepts it.
  const std::string prefix = "\\\\.\\pipe\\";
  for (const std::string& spelling : {std::string("\\\\.\\PIPE\\"), std::string("//./pipe/")}) {
    FakeEditor editor;
    const std::string name = spelling + editor.endpoint().substr(prefix.size());
    PipeOpenResult result = PipeOpenResult::NotListening;
    std::string error;
    EXPECT_TRUE(tryOpenEditorPipe(name, result, error)) << name << ": " << error;
    EXPECT_EQ(result, PipeOpenResult::Connected) << name;
  }
}

}  // namespace
}  // namespace vemo
