// The test folders: made fresh, mounted in the test's own namespace, removed at the end.
#include "folders.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

namespace zentu::testing {

// Makes a temporary folder and, for a small disk, mounts a tmpfs over it; the destructors undo
// both. When mkdtemp fails the path stays empty, and SmallDisk then skips the mount and reports a
// test failure.
Folder::Folder() {
  char pattern[] = "/tmp/zentu-test-XXXXXX";
  if (mkdtemp(pattern) != nullptr) path_ = pattern;
}

Folder::~Folder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

SmallDisk::SmallDisk(const std::string& size) {
  mounted_ = !folder_.path().empty() &&
             mount("tmpfs", folder_.path().c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  if (!mounted_) ADD_FAILURE() << "mounting a tmpfs: " << std::strerror(errno);
}

// Runs before folder_ is destroyed, so the tmpfs is detached before its mount point is removed.
SmallDisk::~SmallDisk() {
  if (mounted_) umount2(folder_.path().c_str(), MNT_DETACH);
}

bool SmallDisk::readOnly() {
  return mount(nullptr, folder_.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

void SmallDisk::fill() {
  FILE* filler = std::fopen((path() + "/filler").c_str(), "w");
  ASSERT_NE(filler, nullptr);
  const std::string block(4096, 'x');
  // Stops at the first short write, or after 64 blocks of 4096 bytes, 256 KiB.
  for (int i = 0; i < 64 && std::fwrite(block.data(), 1, block.size(), filler) == block.size(); ++i)
    std::fflush(filler);
  std::fclose(filler);
}

}  // namespace zentu::testing
