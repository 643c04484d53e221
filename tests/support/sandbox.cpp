// Sets up the tests' private namespaces and mounts their /etc files.
#include "sandbox.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zentu::testing {
namespace {

// Starts out non-empty, so a binary that never calls enterSandbox finds sandboxReady false. A
// successful entry stores "" here, which is the ready state.
std::string sandboxError = "sandbox not entered";

// Reads errno, so call it straight after the failing call, before another call can change it.
std::string failed(const std::string& what) { return what + ": " + std::strerror(errno); }

// Puts the content out in one write, since the kernel takes an id map in a single write. A short
// write counts as failure.
bool writeFile(const std::string& path, const std::string& content) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  close(fd);
  return ok;
}

std::string becomeRootInUserNamespace() {
  // The ids are read before unshare, because in the new namespace they show as the overflow id
  // until the maps are written.
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER) != 0) return failed("unshare(CLONE_NEWUSER)");
  // The order matters: an unprivileged process may write gid_map only after setgroups is denied.
  // With uid 1000 the map line is "0 1000 1", one id long, making user 1000 outside root inside.
  if (!writeFile("/proc/self/setgroups", "deny") ||
      !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
      !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
    return failed("user namespace id maps");
  return "";
}

std::string loopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failed("socket");
  ifreq request{};
  std::strcpy(request.ifr_name, "lo");
  int rc = ioctl(fd, SIOCGIFFLAGS, &request);
  if (rc == 0) {
    // A new network namespace starts with lo down. Adding IFF_UP to the flags just read keeps the
    // others as they are.
    request.ifr_flags |= IFF_UP;
    rc = ioctl(fd, SIOCSIFFLAGS, &request);
  }
  // The message is made before close, which could change errno.
  std::string error = rc == 0 ? "" : failed("bringing lo up");
  close(fd);
  return error;
}

// Mounts a file with content over target, in this mount namespace only. The source file is
// removed at once: the mount keeps it alive, and nothing is left behind on the machine.
std::string mountOver(const std::string& target, const std::string& content) {
  char source[] = "/tmp/zentu-test-etc-XXXXXX";
  const int fd = mkstemp(source);
  if (fd < 0) return failed("mkstemp");
  const bool written =
      write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  close(fd);
  std::string error;
  if (!written) {
    error = failed("writing " + std::string(source));
  } else if (mount(source, target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    error = failed("bind-mounting over " + target);
  } else {
    struct stat mounted {
    }, made{};
    // The same inode and device on both paths show that target now leads to the new file. This has
    // to happen while source still has its name.
    if (stat(target.c_str(), &mounted) != 0 || stat(source, &made) != 0 ||
        mounted.st_ino != made.st_ino || mounted.st_dev != made.st_dev)
      error = "bind mount over " + target + " did not take";
  }
  unlink(source);
  return error;
}

}  // namespace

std::string enterSandbox() {
  std::string error;
  // Root can unshare directly. Others first need the user namespace, which gives them the
  // capabilities for the steps below.
  if (geteuid() != 0) error = becomeRootInUserNamespace();
  if (error.empty() && unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
    error = failed("unshare(CLONE_NEWNET | CLONE_NEWNS)");
  // Comes before the first bind mount, so that none of them spreads to the machine's own mount
  // namespace.
  if (error.empty() && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    error = failed("making mounts private");
  if (error.empty()) error = loopbackUp();
  if (error.empty()) error = mountOver("/etc/hosts", kHosts);
  if (error.empty())
    error = mountOver("/etc/resolv.conf", "nameserver 127.0.0.53\noptions timeout:30 attempts:5\n");
  if (error.empty()) error = mountOver("/etc/nsswitch.conf", "hosts: files dns\n");
  sandboxError = error;
  return error;
}

// Only the exact value "true" counts, so CI=1 still gives a warning. Both branches return, and
// leaving the test is up to the caller.
void reportMissing(const std::string& what, const std::string& why) {
  const char* ci = std::getenv("CI");
  if (ci != nullptr && std::string(ci) == "true") {
    ADD_FAILURE() << what << ": " << why;
  } else {
    GTEST_LOG_(WARNING) << "skipping: " << what << ": " << why;
  }
}

bool sandboxReady() {
  if (sandboxError.empty()) return true;
  reportMissing("no private namespaces for the tests", sandboxError);
  return false;
}

SandboxMountAside::SandboxMountAside(const std::string& path) : path_(path) {
  // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO. The content is read
  // before the unmount, after which the path shows what lay underneath.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) content_.append(buffer, n);
  close(fd);
  taken_ = umount2(path.c_str(), MNT_DETACH) == 0;  // fails when the file is the machine's
}

SandboxMountAside::~SandboxMountAside() {
  if (!taken_) return;
  const std::string error = mountOver(path_, content_);
  if (!error.empty()) ADD_FAILURE() << error;
}

// path_ and aside_ are initialised first, so the sandbox's own mount is already off when the new
// one goes on.
EtcFile::EtcFile(std::string path, const std::string& content)
    : path_(std::move(path)), aside_(path_) {
  const std::string error = mountOver(path_, content);
  mounted_ = error.empty();
  if (!mounted_) ADD_FAILURE() << error;
}

// This body runs before aside_ is destroyed, so the mounts come off and go back in the right
// order.
EtcFile::~EtcFile() {
  if (mounted_) umount2(path_.c_str(), MNT_DETACH);
}

BlockingEtcFile::BlockingEtcFile(std::string path) : path_(std::move(path)), aside_(path_) {
  char directory[] = "/tmp/zentu-test-fifo-XXXXXX";
  if (mkdtemp(directory) == nullptr) {
    ADD_FAILURE() << failed("mkdtemp");
    return;
  }
  const std::string fifo = std::string(directory) + "/fifo";
  // Held open for reading and writing, so that a reader's open does not wait but its read does.
  if (mkfifo(fifo.c_str(), 0644) == 0) fifo_ = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  if (fifo_ < 0) {
    ADD_FAILURE() << failed("making a FIFO");
  } else if (mount(fifo.c_str(), path_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    ADD_FAILURE() << failed("bind-mounting a FIFO over " + path_);
  } else {
    mounted_ = true;
  }
  // The mount and the open descriptor keep the FIFO alive without its name, and a failed setup is
  // tidied up here too.
  unlink(fifo.c_str());
  rmdir(directory);
}

BlockingEtcFile::~BlockingEtcFile() {
  // Unmounting first means no new reader can open a FIFO that has lost its writer. Closing fifo_
  // then ends the reads still waiting.
  if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  if (fifo_ >= 0) close(fifo_);
}

}  // namespace zentu::testing
