// The POSIX runtime directory and its refusals, and the mapping of pipe
// names onto socket paths. The fallback directory is moved under a scratch
// folder so that spoiling it never touches the one real programs share.
#include "platform/runtime_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>

#include "platform/runtime_dir_testing.h"
#include "support/scoped_env.h"

namespace vemo {
namespace {

namespace fs = std::filesystem;

class RuntimeDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("vemo-runtime-test-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_);
    setRuntimeDirBaseForTesting(base_);
    fallback_ = base_ / ("vemo-mcp-" + std::to_string(::geteuid()));
  }
  void TearDown() override {
    setRuntimeDirBaseForTesting({});
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  fs::path base_;
  fs::path fallback_;
  // Unset unless a test sets it; put back as it was found.
  testing::ScopedEnv xdg_{"XDG_RUNTIME_DIR", nullptr};
};

TEST_F(RuntimeDirTest, UsesAnExistingAbsoluteXdgRuntimeDir) {
  xdg_.set(base_.c_str());
  std::string error;
  EXPECT_EQ(runtimeDirectory(error), base_);
  EXPECT_FALSE(fs::exists(fallback_));
}

TEST_F(RuntimeDirTest, CreatesThePrivateFallbackWhenXdgIsUnusable) {
  for (const char* xdg : {static_cast<const char*>(nullptr), "relative/dir", "/no/such/vemo/dir"}) {
    if (xdg) xdg_.set(xdg);
    fs::remove_all(fallback_);
    // Only looking leaves it missing, and says so.
    std::string lookError;
    EXPECT_EQ(runtimeDirectory(lookError, FolderCreation::LookOnly), std::nullopt);
    EXPECT_EQ(lookError, "the runtime directory '" + fallback_.native() + "' does not exist");
    EXPECT_EQ(endpointSocketPath("\\\\.\\pipe\\x", lookError, FolderCreation::LookOnly), std::nullopt);
    EXPECT_FALSE(fs::exists(fallback_));
    // mkdir's mode passes through the umask; the result must still be 0700.
    const mode_t oldMask = ::umask(0777);
    std::string error;
    const auto dir = runtimeDirectory(error);
    ::umask(oldMask);
    ASSERT_EQ(dir, fallback_) << error;
    struct stat st {};
    ASSERT_EQ(::lstat(fallback_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // An existing, sound directory is used again, also when only looking.
    EXPECT_EQ(runtimeDirectory(error), fallback_);
    EXPECT_EQ(runtimeDirectory(error, FolderCreation::LookOnly), fallback_);
  }
}

TEST_F(RuntimeDirTest, RefusesAFallbackThatOthersCouldControl) {
  const std::string dir = fallback_.native();
  const struct {
    const char* name;
    std::function<void()> spoil;
    std::string error;
  } cases[] = {
      {"group-writable",
       [&] {
         fs::create_directory(fallback_);
         ::chmod(dir.c_str(), 0770);
       },
       "refusing the runtime directory '" + dir + "': it is writable by group or others (mode 0770)"},
      {"world-writable",
       [&] {
         fs::create_directory(fallback_);
         ::chmod(dir.c_str(), 01777);
       },
       "refusing the runtime directory '" + dir + "': it is writable by group or others (mode 1777)"},
      {"a link to a sound directory",
       [&] {
         fs::create_directory(base_ / "real");
         ::chmod((base_ / "real").c_str(), 0700);
         fs::create_directory_symlink(base_ / "real", fallback_);
       },
       "refusing the runtime directory '" + dir + "': it is not a directory"},
      {"a file", [&] { std::ofstream(fallback_).put('x'); },
       "refusing the runtime directory '" + dir + "': it is not a directory"},
  };
  for (const auto& c : cases) {
    fs::remove_all(fallback_);
    fs::remove_all(base_ / "real");
    c.spoil();
    std::string error;
    EXPECT_EQ(runtimeDirectory(error), std::nullopt) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(runtimeDirectory(error, FolderCreation::LookOnly), std::nullopt) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST_F(RuntimeDirTest, RefusesAFallbackOwnedBySomeoneElse) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing the owner needs root";
  fs::create_directory(fallback_);
  ::chmod(fallback_.c_str(), 0700);
  ASSERT_EQ(::chown(fallback_.c_str(), 65534, 65534), 0);
  std::string error;
  EXPECT_EQ(runtimeDirectory(error), std::nullopt);
  EXPECT_EQ(error,
            "refusing the runtime directory '" + fallback_.native() + "': it is owned by uid 65534, not by uid 0");
}

TEST_F(RuntimeDirTest, ReportsAFallbackThatCannotBeCreated) {
  setRuntimeDirBaseForTesting(base_ / "missing");
  std::string error;
  EXPECT_EQ(runtimeDirectory(error), std::nullopt);
  EXPECT_EQ(error, "cannot create the runtime directory '" + (base_ / "missing" / fallback_.filename()).native() +
                       "': mkdir failed (error 2)");
}

TEST_F(RuntimeDirTest, MapsPipeNamesIntoTheRuntimeDir) {
  xdg_.set(base_.c_str());
  const struct {
    std::string endpoint;
    fs::path expected;
  } cases[] = {
      {"\\\\.\\pipe\\vemo-mcp-d1462d39603032b0-1", base_ / "vemo-mcp-d1462d39603032b0-1"},
      {"\\\\.\\pipe\\vemo-mcp-e2e-7-1", base_ / "vemo-mcp-e2e-7-1"},
      // Anything else is a socket path as it stands.
      {"/run/some/editor.sock", "/run/some/editor.sock"},
      {"relative.sock", "relative.sock"},
      {"\\\\.\\PIPE\\upper", "\\\\.\\PIPE\\upper"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(endpointSocketPath(c.endpoint, error), c.expected) << c.endpoint << ": " << error;
  }
}

TEST_F(RuntimeDirTest, RefusesSocketPathsThatCannotBeReached) {
  std::string error;
  // The runtime directory is refused: the pipe name has nowhere to go.
  fs::create_directory(fallback_);
  ::chmod(fallback_.c_str(), 0777);
  EXPECT_EQ(endpointSocketPath("\\\\.\\pipe\\x", error), std::nullopt);
  EXPECT_NE(error.find("writable by group or others"), std::string::npos) << error;

  // A socket address holds at most 107 bytes of path; more would be cut.
  const std::string fits = "/" + std::string(106, 's');
  EXPECT_EQ(endpointSocketPath(fits, error), fs::path(fits));
  error.clear();
  EXPECT_EQ(endpointSocketPath(fits + "s", error), std::nullopt);
  EXPECT_EQ(error, "the socket path '" + fits + "s' is too long (108 bytes, at most 107)");
}

}  // namespace
}  // namespace vemo
