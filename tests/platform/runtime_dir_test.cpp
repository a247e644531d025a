// The POSIX runtime directory and its refusals, and the mapping of pipe
// names onto socket paths. The system folders of the rule are moved under a
// scratch root, so that staging or spoiling them never touches (or depends
// on) the ones real programs share.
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
    fs::create_directories(base_ / "tmp");
    root_.set(base_.c_str());
    fallback_ = base_ / "tmp" / ("vemo-mcp-" + std::to_string(::geteuid()));
    session_ = base_ / "run" / "user" / std::to_string(::geteuid());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  // The session folder as a login makes it.
  void makeSessionFolder() {
    fs::create_directories(session_);
    ::chmod(session_.c_str(), 0700);
  }

  fs::path base_;
  fs::path fallback_;
  fs::path session_;
  testing::ScopedEnv root_{runtimeRootTestVariable, nullptr};
  // Unset unless a test sets it; put back as it was found.
  testing::ScopedEnv xdg_{"XDG_RUNTIME_DIR", nullptr};
};

TEST_F(RuntimeDirTest, UsesAnExistingAbsoluteXdgRuntimeDirFirst) {
  makeSessionFolder();
  xdg_.set(base_.c_str());
  const RuntimeDirChoice choice = chooseRuntimeDirectory();
  EXPECT_EQ(choice.dir, base_);
  EXPECT_EQ(choice.rule, RuntimeDirRule::XdgRuntimeDir);
  EXPECT_EQ(choice.state, RuntimeDirState::Usable);
  EXPECT_EQ(choice.passedOver, std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(fallback_));
}

// What a host's reduced environment leaves: no XDG_RUNTIME_DIR, but the
// session's folder is still there, where the editor of the desktop session
// listens.
TEST_F(RuntimeDirTest, UsesTheSessionFolderWhenXdgIsUnusable) {
  makeSessionFolder();
  const struct {
    const char* xdg;
    std::string passedOver;
  } cases[] = {
      {nullptr, "XDG_RUNTIME_DIR is not set"},
      {"", "XDG_RUNTIME_DIR is not set"},
      {"relative/dir", "XDG_RUNTIME_DIR 'relative/dir' is not an absolute path"},
      {"/no/such/vemo/dir", "XDG_RUNTIME_DIR '/no/such/vemo/dir' is not an existing directory"},
  };
  for (const auto& c : cases) {
    xdg_.set(c.xdg);
    for (FolderCreation creation : {FolderCreation::Create, FolderCreation::LookOnly}) {
      const RuntimeDirChoice choice = chooseRuntimeDirectory(creation);
      EXPECT_EQ(choice.dir, session_) << c.passedOver;
      EXPECT_EQ(choice.rule, RuntimeDirRule::SessionFolder) << c.passedOver;
      EXPECT_EQ(choice.state, RuntimeDirState::Usable) << c.passedOver;
      EXPECT_EQ(choice.passedOver, std::vector<std::string>{c.passedOver});
    }
    std::string error;
    EXPECT_EQ(endpointSocketPath("\\\\.\\pipe\\x", error), session_ / "x") << error;
  }
  // Never the fallback, and the session folder is used as it is.
  EXPECT_FALSE(fs::exists(fallback_));
  struct stat st {};
  ASSERT_EQ(::lstat(session_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// A session folder that others could control is passed over, never
// refused: the private fallback is still ours to use.
TEST_F(RuntimeDirTest, PassesOverASessionFolderThatIsNotPrivate) {
  const std::string dir = session_.native();
  const struct {
    const char* name;
    std::function<void()> stage;
    std::string passedOver;
  } cases[] = {
      {"missing", [] {}, "'" + dir + "' does not exist"},
      {"group-writable",
       [&] {
         makeSessionFolder();
         ::chmod(dir.c_str(), 0770);
       },
       "'" + dir + "': it is writable by group or others (mode 0770)"},
      {"a link to a sound directory",
       [&] {
         fs::create_directories(session_.parent_path());
         fs::create_directory(base_ / "real");
         ::chmod((base_ / "real").c_str(), 0700);
         fs::create_directory_symlink(base_ / "real", session_);
       },
       "'" + dir + "': it is not a directory"},
      {"a file",
       [&] {
         fs::create_directories(session_.parent_path());
         std::ofstream(session_).put('x');
       },
       "'" + dir + "': it is not a directory"},
  };
  for (const auto& c : cases) {
    fs::remove_all(base_ / "run");
    fs::remove_all(base_ / "real");
    fs::remove_all(fallback_);
    c.stage();
    const RuntimeDirChoice choice = chooseRuntimeDirectory();
    EXPECT_EQ(choice.dir, fallback_) << c.name;
    EXPECT_EQ(choice.rule, RuntimeDirRule::PrivateFolder) << c.name;
    EXPECT_EQ(choice.state, RuntimeDirState::Usable) << c.name << ": " << choice.error;
    EXPECT_EQ(choice.passedOver, (std::vector<std::string>{"XDG_RUNTIME_DIR is not set", c.passedOver})) << c.name;
  }
}

TEST_F(RuntimeDirTest, PassesOverASessionFolderOwnedBySomeoneElse) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing the owner needs root";
  makeSessionFolder();
  ASSERT_EQ(::chown(session_.c_str(), 65534, 65534), 0);
  const RuntimeDirChoice choice = chooseRuntimeDirectory();
  EXPECT_EQ(choice.rule, RuntimeDirRule::PrivateFolder);
  EXPECT_EQ(choice.passedOver,
            (std::vector<std::string>{"XDG_RUNTIME_DIR is not set",
                                      "'" + session_.native() + "': it is owned by uid 65534, not by uid 0"}));
}

TEST_F(RuntimeDirTest, CreatesThePrivateFallbackWhenNeitherOtherStepHolds) {
  for (const char* xdg : {static_cast<const char*>(nullptr), "relative/dir", "/no/such/vemo/dir"}) {
    if (xdg) xdg_.set(xdg);
    fs::remove_all(fallback_);
    // Only looking leaves it missing, and says so.
    std::string lookError;
    EXPECT_EQ(runtimeDirectory(lookError, FolderCreation::LookOnly), std::nullopt);
    EXPECT_EQ(lookError, "the runtime directory '" + fallback_.native() + "' does not exist");
    EXPECT_EQ(endpointSocketPath("\\\\.\\pipe\\x", lookError, FolderCreation::LookOnly), std::nullopt);
    // The socket's place is still known: where it will be once created.
    const SocketPlace place = locateEndpointSocket("\\\\.\\pipe\\x", FolderCreation::LookOnly);
    EXPECT_EQ(place.state, SocketPathState::FolderMissing);
    EXPECT_EQ(place.path, fallback_ / "x");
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
  fs::remove_all(base_ / "tmp");
  std::string error;
  EXPECT_EQ(runtimeDirectory(error), std::nullopt);
  EXPECT_EQ(error, "cannot create the runtime directory '" + fallback_.native() + "': mkdir failed (error 2)");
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
  EXPECT_EQ(locateEndpointSocket("\\\\.\\pipe\\x", FolderCreation::LookOnly).state, SocketPathState::FolderRefused);

  // A socket address holds at most 107 bytes of path; more would be cut,
  // whether the name is a path or a pipe name in a deep runtime folder.
  // Built in place, not "/" + string: GCC 12 at -O3 reads the insert at the
  // front of a temporary string as an overlapping copy (-Wrestrict).
  std::string fits(107, 's');
  fits.front() = '/';
  EXPECT_EQ(endpointSocketPath(fits, error), fs::path(fits));
  error.clear();
  EXPECT_EQ(endpointSocketPath(fits + "s", error), std::nullopt);
  EXPECT_EQ(error, "the socket path '" + fits + "s' is too long (108 bytes, at most 107)");
  const fs::path deep = base_ / std::string(100, 'd');
  fs::create_directories(deep);
  xdg_.set(deep.c_str());
  const SocketPlace place = locateEndpointSocket("\\\\.\\pipe\\x", FolderCreation::LookOnly);
  EXPECT_EQ(place.state, SocketPathState::TooLong);
  EXPECT_EQ(place.path, deep / "x");
}

}  // namespace
}  // namespace vemo
