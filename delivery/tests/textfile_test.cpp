// The textfile writer: a whole file or the old one, never a half; mode 0644 under any umask; and
// on each failure the system's words and what became of the old file.
#include "textfile.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "folders.h"
#include "sandbox.h"

namespace zentu {
namespace {

constexpr const char* kName = "zentu-whois-w.prom";

using testing::Folder;
using testing::SmallDisk;

std::string contentOf(const std::string& path) {
  std::string text = previousText(std::filesystem::path(path).parent_path(),
                                  std::filesystem::path(path).filename());
  return text;
}

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename());
  return names;
}

TEST(Textfile, WritesWholeWithMode0644) {
  Folder folder;
  ASSERT_FALSE(folder.path().empty());
  const mode_t saved = umask(077);
  std::string failure;
  const bool first = writeTextfile(folder.path(), kName, "old\n", failure);
  const bool second = writeTextfile(folder.path(), kName, "new\n", failure);
  umask(saved);
  EXPECT_TRUE(first && second) << failure;
  EXPECT_EQ(contentOf(folder.path() + "/" + kName), "new\n");
  struct stat info {};
  ASSERT_EQ(stat((folder.path() + "/" + kName).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{kName});  // no temporary left
}

struct FailureCase {
  const char* name;
  bool oldFile = true;    // an earlier probe's file is there
  bool fullDisk = false;  // the disk fills up after the old file
  bool readOnly = false;  // the file system turns read-only after the old file
  bool missingDir = false;
  bool fileAsDir = false;           // DIR is a regular file
  bool directoryAtName = false;     // the name is taken by a folder with something in it
  std::string failure;              // after "cannot write DIR/NAME: "
  std::vector<std::string> left{};  // what the folder holds after
};

TEST(Textfile, Failures) {
  if (!testing::sandboxReady()) return;
  const FailureCase cases[] = {
      {.name = "full disk",
       .fullDisk = true,
       .failure = "No space left on device; the old file is removed",
       .left = {"filler"}},
      {.name = "full disk, no old file",
       .oldFile = false,
       .fullDisk = true,
       .failure = "No space left on device",
       .left = {"filler"}},
      {.name = "read-only file system",
       .readOnly = true,
       .failure = "Read-only file system; the old file stays, as it cannot be removed: Read-only "
                  "file system",
       .left = {kName}},
      {.name = "read-only file system, no old file",
       .oldFile = false,
       .readOnly = true,
       .failure = "Read-only file system"},
      {.name = "DIR is a regular file",
       .oldFile = false,
       .fileAsDir = true,
       .failure = "Not a directory"},
      {.name = "missing folder",
       .oldFile = false,
       .missingDir = true,
       .failure = "No such file or directory"},
      {.name = "a folder in the file's place",
       .oldFile = false,
       .directoryAtName = true,
       .failure = "Is a directory; the old file stays, as it cannot be removed: Is a directory",
       .left = {kName}},
  };
  for (const FailureCase& row : cases) {
    SmallDisk disk("64k");
    std::string dir = disk.path();
    if (row.missingDir) dir += "/missing";
    if (row.fileAsDir) {
      dir += "/file";
      std::ofstream(dir) << "a file\n";
    }
    std::string failure;
    if (row.oldFile) {
      ASSERT_TRUE(writeTextfile(dir, kName, "old\n", failure)) << failure;
    }
    if (row.directoryAtName) {
      std::filesystem::create_directory(dir + "/" + kName);
      std::filesystem::create_directory(dir + "/" + kName + "/inside");
    }
    if (row.fullDisk) disk.fill();
    if (row.readOnly) {
      ASSERT_TRUE(disk.readOnly()) << std::strerror(errno);
    }
    const std::string text(8192, 'n');
    EXPECT_FALSE(writeTextfile(dir, kName, text, failure)) << row.name;
    EXPECT_EQ(failure, "cannot write " + dir + "/" + kName + ": " + row.failure) << row.name;
    if (!row.missingDir && !row.fileAsDir) {
      EXPECT_EQ(namesIn(dir), row.left) << row.name;
    }
    if (row.readOnly && row.oldFile) {
      EXPECT_EQ(contentOf(dir + "/" + kName), "old\n") << row.name;
    }
  }
}

TEST(Textfile, WithdrawWithoutAWrite) {
  Folder folder;
  std::string failure;
  ASSERT_TRUE(writeTextfile(folder.path(), kName, "old\n", failure)) << failure;
  EXPECT_EQ(withdraw(folder.path(), kName, "no metrics"), "no metrics; the old file is removed");
  EXPECT_EQ(withdraw(folder.path(), kName, "no metrics"), "no metrics");
  EXPECT_TRUE(namesIn(folder.path()).empty());
}

// A withdrawn probe's file: gone, or never there (whatever DIR is), is done; one that stays is
// named with why.
TEST(Textfile, Remove) {
  if (!testing::sandboxReady()) return;
  const struct {
    const char* name;
    bool oldFile = false;
    bool readOnly = false;
    const char* under = "";  // DIR below the disk: a missing folder, or a file ("file")
    bool removed = true;
    std::string failure{};  // after "cannot remove DIR/NAME: "
  } cases[] = {
      {.name = "the old file", .oldFile = true},
      {.name = "never there"},
      {.name = "missing folder", .under = "/missing"},
      {.name = "DIR is a regular file", .under = "/file"},
      {.name = "read-only, never there", .readOnly = true},
      {.name = "read-only file system",
       .oldFile = true,
       .readOnly = true,
       .removed = false,
       .failure = "Read-only file system"},
  };
  for (const auto& row : cases) {
    SmallDisk disk("64k");
    const std::string dir = disk.path() + row.under;
    std::string failure;
    if (std::string_view(row.under) == "/file") std::ofstream(dir) << "a file\n";
    if (row.oldFile) {
      ASSERT_TRUE(writeTextfile(dir, kName, "old\n", failure)) << failure;
    }
    if (row.readOnly) {
      ASSERT_TRUE(disk.readOnly()) << std::strerror(errno);
    }
    EXPECT_EQ(removeTextfile(dir, kName, failure), row.removed) << row.name;
    EXPECT_EQ(failure, row.removed ? "" : "cannot remove " + dir + "/" + kName + ": " + row.failure)
        << row.name;
    std::error_code ignored;
    EXPECT_EQ(std::filesystem::exists(dir + "/" + kName, ignored), !row.removed) << row.name;
  }
}

TEST(Textfile, PreviousText) {
  Folder folder;
  EXPECT_EQ(previousText(folder.path(), kName), "");
  std::string failure;
  ASSERT_TRUE(writeTextfile(folder.path(), kName, std::string(kMostPrevious + 10, 'p'), failure));
  EXPECT_EQ(previousText(folder.path(), kName), std::string(kMostPrevious, 'p'));
}

// Twenty writers at once, each replacing the file with its own text again and again, while a
// reader checks that every text it reads is one writer's whole text.
TEST(Textfile, TwentyWritersAtOnce) {
  Folder folder;
  constexpr int kWriters = 20;
  constexpr int kRounds = 25;
  std::vector<std::string> texts;
  for (int i = 0; i < kWriters; ++i)
    texts.push_back(std::string(20000 + i, static_cast<char>('a' + i)) + "\n");
  std::string failure;
  ASSERT_TRUE(writeTextfile(folder.path(), kName, texts[0], failure)) << failure;
  std::atomic<int> failures{0};
  std::atomic<bool> writing{true};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    for (int i = 0; i < 100000 && writing; ++i) {
      const std::string seen = previousText(folder.path(), kName);
      if (seen.size() <= 20000 || seen.size() > 20000 + kWriters ||
          seen != texts[seen.size() - 20001])
        ++torn;
    }
  });
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i)
    writers.emplace_back([&, i] {
      std::string why;
      for (int round = 0; round < kRounds; ++round)
        if (!writeTextfile(folder.path(), kName, texts[i], why)) ++failures;
    });
  for (std::thread& writer : writers) writer.join();
  writing = false;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{kName});
}

}  // namespace
}  // namespace zentu
