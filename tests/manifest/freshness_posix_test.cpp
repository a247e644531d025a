// Manifest freshness on POSIX: file times through utimensat, symbolic-link
// loops, FIFOs and devices, and the runtime folder the lock lives in.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>
#include <functional>

#include "manifest/freshness_test.h"
#include "platform/opened_file_testing.h"
#include "platform/runtime_dir_testing.h"
#include "platform/text.h"
#include "support/scratch_dir.h"
#include "support/stream_capture.h"

namespace vemo {

void setFileTime(const std::filesystem::path& path, int64_t ticks) {
  const int64_t sinceUnix = ticks - 116444736000000000;
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = sinceUnix / 10000000;
  times[0].tv_nsec = times[1].tv_nsec = (sinceUnix % 10000000) * 100;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

void expectAFailedStatusQueryIsReported(const std::filesystem::path& dir) {
  // A status query that fails for another reason than "not found" is the
  // failed "exists" query it is.
  std::filesystem::create_symlink("loop", dir / "loop");
  try {
    readWholeFile(dir / "loop");
    ADD_FAILURE();
  } catch (const std::filesystem::filesystem_error& e) {
    EXPECT_NE(std::string(e.what()).find("exists"), std::string::npos) << e.what();
    EXPECT_EQ(e.code(), std::errc::too_many_symbolic_link_levels);
  }
}

void addFilesThatAreNotRegular(const std::filesystem::path& dir,
                               std::vector<std::pair<std::filesystem::path, std::string>>& refused) {
  // A FIFO would wait for a writer for ever, with the manifest lock held; a
  // link to a device that never ends would fill memory.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  for (const char* name : {"fifo", "zero"}) {
    refused.emplace_back(dir / name,
                         "Cannot open '" + pathToUtf8(dir / name) + "' for reading: it is not a regular file");
  }
}

namespace {

using testing::StderrCapture;

// A FIFO and a file swapped in turn at the manifest's path: whatever is
// there at the moment of the open decides, so a FIFO put in place after any
// look at the path is refused without a wait (the open never waits), and a
// file put in place of a FIFO is read. The swap runs in the step just before
// the open, so no timing decides which one the reader meets.
TEST(ManifestSwap, WhatIsOpenedIsWhatIsJudged) {
  testing::ScratchDir dir;
  const std::filesystem::path path = dir / "mcp_manifest.json";
  const auto makeFile = [&] {
    std::filesystem::remove(path);
    std::ofstream(path, std::ios::binary) << "{}";
  };
  const auto makeFifo = [&] {
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  };
  const struct {
    const char* name;
    std::function<void()> before;  // at the path when the reader starts
    std::function<void()> swap;    // at the path when it opens
    std::string outcome;           // the bytes read, or the reason refused
  } cases[] = {
      {"a file, then a FIFO", makeFile, makeFifo,
       "Cannot open '" + pathToUtf8(path) + "' for reading: it is not a regular file"},
      {"a FIFO, then a file", makeFifo, makeFile, "{}"},
  };
  for (const auto& c : cases) {
    c.before();
    setBeforeFileOpenForTesting([&](const std::filesystem::path& opened) {
      if (opened == path) c.swap();
    });
    std::string outcome;
    try {
      outcome = readWholeFile(path);
    } catch (const std::runtime_error& e) {
      outcome = e.what();
    }
    setBeforeFileOpenForTesting({});
    EXPECT_EQ(outcome, c.outcome) << c.name;
  }
}

TEST_F(FreshnessTest, ARefusedRuntimeFolderIsReportedWithItsOwnReason) {
  runtimeVariable.set(nullptr);
  testing::ScopedEnv root(runtimeRootTestVariable, dir.path().c_str());
  const auto folder = dir.path() / "tmp" / fmt::format("vemo-mcp-{}", ::geteuid());
  std::filesystem::create_directories(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  StderrCapture err;
  {
    const ManifestLock lock;
    EXPECT_FALSE(lock.owned());
  }
  EXPECT_EQ(err.text(), "vemo-mcp: cannot create the manifest lock: refusing the runtime directory '" +
                            folder.string() + "': it is writable by group or others (mode 0777)\n");
}

}  // namespace
}  // namespace vemo
