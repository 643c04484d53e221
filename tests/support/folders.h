// Folders a test writes into: a fresh one under /tmp, and a small tmpfs that can fill up or be
// made read-only, in the test's own mount namespace.
#pragma once

#include <string>

namespace zentu::testing {

// A fresh folder under /tmp, removed with what it holds at the end.
class Folder {
 public:
  Folder();
  ~Folder();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A tmpfs of the size given over a fresh folder.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& size);
  ~SmallDisk();
  const std::string& path() const { return folder_.path(); }
  // Remounts it read-only, which holds root too.
  bool readOnly();
  // Fills it up with a file named filler, so that the next write finds no room.
  void fill();

 private:
  Folder folder_;
  bool mounted_ = false;
};

}  // namespace zentu::testing
