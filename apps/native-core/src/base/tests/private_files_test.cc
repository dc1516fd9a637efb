/*
 * Runs the private-file functions against a real temporary folder, checking modes, contents and
 * exact error messages. Each test gets its own root from SetUp, and TearDown removes it with
 * everything inside, so tests can leave files behind.
 */
#include "base/private_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "base/random_id.h"

namespace orvalo::base {
namespace {

namespace fs = std::filesystem;

class PrivateFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random part keeps test runs at the same time out of each other's folders.
    root_ = fs::temp_directory_path() / ("orvalo-base-" + uuid_v4_simple());
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  static mode_t mode_of(const fs::path& path) {
    // lstat looks at the entry itself, so a symbolic link would not pass for its target.
    struct stat info {};
    // A fatal ASSERT needs a void function; after a failure here the zeroed struct gives mode 0.
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    // The mask drops the file-type bits and keeps the permission bits with setuid, setgid and
    // sticky.
    return info.st_mode & 07777;
  }
  static std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path root_;
};

TEST_F(PrivateFilesTest, DirCreatesParentsAndTightensAnExistingFolder) {
  const fs::path deep = root_ / "a" / "b" / "core";
  ASSERT_TRUE(private_dir(deep));
  EXPECT_EQ(mode_of(deep), 0700u);

  const fs::path open = root_ / "open";
  fs::create_directory(open);
  ::chmod(open.c_str(), 0755);
  // The folder is at 0755 by now, whatever the umask was, so 0700 can only come from this call.
  ASSERT_TRUE(private_dir(open));
  EXPECT_EQ(mode_of(open), 0700u);
}

TEST_F(PrivateFilesTest, DirFailsWhereAFileIsInTheWay) {
  const fs::path blocker = root_ / "file";
  std::ofstream(blocker) << "x";
  // First the file stands where a parent folder is needed, then at the path itself; both give the
  // same message.
  EXPECT_EQ(private_dir(blocker / "sub").error(), "无法创建私密运行目录");
  EXPECT_EQ(private_dir(blocker).error(), "无法创建私密运行目录");
}

TEST_F(PrivateFilesTest, WriteModesFollowTheExecutableFlag) {
  // The umask is process-wide, so it is pinned for known results and put back at the end. 0022
  // clears no bit of 0600 or 0700.
  const mode_t old_mask = ::umask(0022);
  struct Case {
    bool executable;
    mode_t mode;
  } cases[] = {{false, 0600}, {true, 0700}};
  for (const auto& c : cases) {
    // The names are "f0" and "f1"; a shared name would make the second exclusive create fail.
    const fs::path file = root_ / ("f" + std::to_string(c.executable));
    ASSERT_TRUE(private_write(file, "data", c.executable));
    EXPECT_EQ(mode_of(file), c.mode);
    EXPECT_EQ(contents(file), "data");
  }
  ::umask(old_mask);
}

TEST_F(PrivateFilesTest, WriteRefusesAnythingAlreadyThere) {
  const fs::path existing = root_ / "existing";
  std::ofstream(existing) << "old";
  EXPECT_EQ(private_write(existing, "new").error(), "无法创建运行文件");
  // The refusal comes at open, before any byte of the old file is touched.
  EXPECT_EQ(contents(existing), "old");

  // A dangling symbolic link must not be followed to create its target.
  const fs::path link = root_ / "link";
  fs::create_symlink(root_ / "target", link);
  EXPECT_EQ(private_write(link, "new").error(), "无法创建运行文件");
  EXPECT_FALSE(fs::exists(root_ / "target"));
}

TEST_F(PrivateFilesTest, EmptyBufferGivesEmptyFile) {
  const fs::path file = root_ / "empty";
  // The write loop runs zero times, but open has already created the file.
  ASSERT_TRUE(private_write(file, ""));
  EXPECT_EQ(fs::file_size(file), 0u);
}

TEST_F(PrivateFilesTest, ReplaceWritesWholeFileAndLeavesNoTemporary) {
  const fs::path dir = root_ / "core";
  // `dir` does not exist yet, so the first call also creates it; the second replaces the file of
  // the first.
  ASSERT_TRUE(replace_private_file(dir, "settings.json", "settings-1.tmp", "one", "rename failed"));
  ASSERT_TRUE(replace_private_file(dir, "settings.json", "settings-2.tmp", "two", "rename failed"));
  EXPECT_EQ(contents(dir / "settings.json"), "two");
  EXPECT_EQ(mode_of(dir / "settings.json"), 0600u);
  EXPECT_EQ(mode_of(dir), 0700u);
  // The single entry is settings.json, so both temporary names are gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(PrivateFilesTest, ReplaceReportsTheCallersRenameMessageAndCleansUp) {
  const fs::path dir = root_ / "core";
  // A non-empty folder at the final name makes rename fail.
  fs::create_directories(dir / "settings.json" / "inner");
  EXPECT_EQ(replace_private_file(dir, "settings.json", "t.tmp", "x", "Cannot save core settings").error(),
            "Cannot save core settings");
  // The temporary file was fully written before the rename failed, so its absence shows the
  // clean-up.
  EXPECT_FALSE(fs::exists(dir / "t.tmp"));
}

TEST_F(PrivateFilesTest, ReadWholeFileTellsMissingFromFailed) {
  EXPECT_EQ(read_whole_file(root_ / "none", 100).error(), ReadFailure::missing);
  // A folder can be opened for reading, so it is the regular-file check that refuses it.
  EXPECT_EQ(read_whole_file(root_, 100).error(), ReadFailure::failed);
  // 101 bytes is one over the first limit and exactly the second: the limit itself is allowed.
  std::ofstream(root_ / "big") << std::string(101, 'x');
  EXPECT_EQ(read_whole_file(root_ / "big", 100).error(), ReadFailure::failed);
  EXPECT_EQ(read_whole_file(root_ / "big", 101).value().size(), 101u);
}

}  // namespace
}  // namespace orvalo::base
