// The I/O fault injector's control file, shared by the preloaded library (tests/iofault/) and the
// tests that drive it. A program started with LD_PRELOAD=<build>/lib/libkzr_iofault.so and
// KZR_IOFAULT=<control file> counts every open, read, write, sync, truncate, rename, unlink and
// mkdir it makes of a path under $KZR_ROOT (and of the files it opened there) and every command it
// starts (posix_spawn), and fails the `armed`-th one counted: a test arms "fail the k-th I/O from
// now" and reads back how many the program made since.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

struct kzr_iofault_ctl {
  static constexpr uint32_t kMagic = 0x494f4631;  // "IOF1"
  uint32_t magic;
  // The errno a failed write answers (EIO, or ENOSPC for a full device); 0 is EIO.
  std::atomic<int32_t> write_errno;
  // I/Os counted since the test last set it to 0.
  std::atomic<int64_t> count;
  // The count at which the call fails; 0 fails none.
  std::atomic<int64_t> armed;
  // Whether every call counted after it fails too (a fault lasting the rest of the request).
  std::atomic<int32_t> lasting;
  // Calls failed so far.
  std::atomic<int64_t> failed;
  // The last call failed, as "<call> <path>", NUL-terminated.
  char last[256];
};
static_assert(std::atomic<int64_t>::is_always_lock_free,
              "the counters are shared between processes");

// The environment variable that names the control file; another one names device paths (a
// colon-separated list of files or folders) whose I/O is neither counted nor failed.
inline constexpr const char* kKzrIofaultEnv = "KZR_IOFAULT";
inline constexpr const char* kKzrIofaultSkipEnv = "KZR_IOFAULT_SKIP";
// Another names the only device paths counted and failed (no command then is).
inline constexpr const char* kKzrIofaultOnlyEnv = "KZR_IOFAULT_ONLY";

// A test's view of a control file: made fresh (nothing armed) at `path`, mapped shared.
class KzrIofault {
 public:
  explicit KzrIofault(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (ftruncate(fd, sizeof(kzr_iofault_ctl)) == 0) {
      void* p = mmap(nullptr, sizeof(kzr_iofault_ctl), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (p != MAP_FAILED) {
        ctl_ = static_cast<kzr_iofault_ctl*>(p);
        ctl_->magic = kzr_iofault_ctl::kMagic;
      }
    }
    close(fd);
  }
  ~KzrIofault() {
    if (ctl_) munmap(ctl_, sizeof(kzr_iofault_ctl));
  }
  KzrIofault(const KzrIofault&) = delete;
  KzrIofault& operator=(const KzrIofault&) = delete;

  bool ok() const { return ctl_ != nullptr; }
  // Fails the k-th I/O from now (k 0: none), and with `lasting` every one after it, a write with
  // `write_errno`.
  void Arm(int64_t k, int write_errno = 0, bool lasting = false) {
    ctl_->armed.store(0);
    ctl_->write_errno.store(write_errno);
    ctl_->lasting.store(lasting ? 1 : 0);
    ctl_->last[0] = '\0';
    ctl_->count.store(0);
    ctl_->armed.store(k);
  }
  // How many I/Os were made since the last Arm.
  int64_t Count() const { return ctl_->count.load(); }
  int64_t Failed() const { return ctl_->failed.load(); }
  // The call that failed last.
  std::string Last() const {
    return std::string(ctl_->last, strnlen(ctl_->last, sizeof ctl_->last));
  }
  void Disarm() { ctl_->armed.store(0); }

 private:
  kzr_iofault_ctl* ctl_ = nullptr;
};

// Waits until a count of calls (the injector's, the modem simulator's) has stayed put for a
// second, `most` at most: what a program does by itself is over before a test arms a fault.
inline void kzr_test_count_settles(const std::function<int64_t()>& count,
                                   std::chrono::seconds most) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + most;
  int64_t last = count();
  for (auto quiet_since = clock::now(); clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int64_t now = count();
    if (now != last) {
      last = now;
      quiet_since = clock::now();
    } else if (clock::now() - quiet_since > std::chrono::seconds(1)) {
      return;
    }
  }
}
