// A network namespace of the test process's own: its loopback is private, so a test may bind
// well-known ports, run real servers and change routes or firewall rules without touching the
// machine. Call kzr_test_enter_netns() from main before any thread starts (a user namespace takes
// only a single-threaded process), keep its answer in kzr_test_netns_error and skip the tests when
// it holds a reason:
//
//   int main(int argc, char** argv) {
//     kzr_test_netns_error = kzr_test_enter_netns();
//     ::testing::InitGoogleTest(&argc, argv);
//     return RUN_ALL_TESTS();
//   }
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

// Why the process has no network namespace of its own; empty once it has one.
inline std::string kzr_test_netns_error = "not tried";

inline bool kzr_test_write_proc(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// Enters the namespace and brings its loopback up: "" on success, else why not. Root may make a
// network namespace directly; anyone else through a user namespace.
inline std::string kzr_test_enter_netns() {
  if (unshare(CLONE_NEWNET) != 0) {
    std::string first = strerror(errno);
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
      return "unshare: " + first + ", with a user namespace: " + strerror(errno);
    kzr_test_write_proc("/proc/self/setgroups", "deny");
    if (!kzr_test_write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !kzr_test_write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return "cannot map the user namespace";
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct ifreq ifr = {};
  snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "lo");
  bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 &&
            (ifr.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &ifr) == 0);
  std::string err = up ? "" : std::string("cannot bring lo up: ") + strerror(errno);
  if (fd >= 0) close(fd);
  return err;
}
