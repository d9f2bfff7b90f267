// Scratch folders of the tests: made under $TMPDIR (else /tmp), so a run can be pointed at a
// folder of its own and shown to leave nothing behind, and removed whole at the end.
//
// A test killed on the way never removes its folder. So each folder has a lock file beside it
// (<folder>.lock), locked for as long as its process lives, and making a folder first sweeps the
// ones of the same prefix that were last changed before this process made its first one and whose
// lock file is there and free: their owner is gone. Age alone would remove the folder of a test
// running in parallel, and a folder without a lock file is left to whoever made it.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>

// The lock file of each folder this process made, by the folder's path.
inline std::map<std::string, int>& kzr_test_scratch_locks() {
  static std::map<std::string, int> locks;
  return locks;
}

// Removes the folders named <prefix>_* under base whose lock file no process holds and that were
// last changed before `since`.
inline void kzr_test_sweep(const std::string& base, const std::string& prefix,
                           const timespec& since) {
  DIR* dir = opendir(base.c_str());
  if (dir == nullptr) return;
  const std::string start = prefix + "_";
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.rfind(start, 0) != 0 || name.ends_with(".lock")) continue;
    const std::string path = base + "/" + name;
    int fd = open((path + ".lock").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    const bool older = lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                       (st.st_mtim.tv_sec != since.tv_sec ? st.st_mtim.tv_sec < since.tv_sec
                                                          : st.st_mtim.tv_nsec < since.tv_nsec);
    // Held through the removal, so an owner that has made the folder but not yet locked it waits,
    // then finds its lock file gone (below).
    if (older && flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
      unlink((path + ".lock").c_str());
    }
    close(fd);
  }
  closedir(dir);
}

// A fresh folder named <prefix>_XXXXXX, locked until kzr_test_remove_tree; "" when none can be
// made.
inline std::string kzr_test_mkdtemp(const char* prefix) {
  static const timespec first_made = [] {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
  }();
  const char* env = getenv("TMPDIR");
  const std::string base = env && *env ? env : "/tmp";
  kzr_test_sweep(base, prefix, first_made);
  for (int attempt = 0; attempt < 10; attempt++) {
    std::string tmpl = base + "/" + prefix + "_XXXXXX";
    if (!mkdtemp(tmpl.data())) return "";
    int fd = open((tmpl + ".lock").c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return "";
    struct stat st;
    // A sweep that took the lock between mkdtemp and here has removed both: make another.
    if (flock(fd, LOCK_EX) == 0 && fstat(fd, &st) == 0 && st.st_nlink > 0) {
      kzr_test_scratch_locks()[tmpl] = fd;
      return tmpl;
    }
    close(fd);
  }
  return "";
}

// Removes the folder and everything in it; false (with the reason in ec) when it is still there.
inline bool kzr_test_remove_tree(const std::string& dir, std::error_code& ec) {
  if (dir.empty()) return true;
  std::filesystem::remove_all(dir, ec);
  auto lock = kzr_test_scratch_locks().find(dir);
  if (lock != kzr_test_scratch_locks().end()) {
    unlink((dir + ".lock").c_str());
    close(lock->second);
    kzr_test_scratch_locks().erase(lock);
  }
  return !std::filesystem::exists(dir);
}
