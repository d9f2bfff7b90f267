#include "kzr_no_space.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "kzr_root.h"

namespace {

std::mutex g_lock;
unsigned long g_count;

}  // namespace

void kzr_no_space_note(int err) {
  if (err != ENOSPC && err != EDQUOT) return;
  const int saved = errno;
  std::lock_guard<std::mutex> guard(g_lock);
  char text[32];
  const int len = snprintf(text, sizeof text, "%lu\n", ++g_count);
  // The file is rewritten whole under the lock, so a reader finds one number.
  const int fd = open(kzr_root_path("/var/no_space_refusals").c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd >= 0) {
    // A diagnostic only: nothing depends on it reaching the file.
    if (write(fd, text, static_cast<size_t>(len)) != len) {
    }
    close(fd);
  }
  errno = saved;
}

unsigned long kzr_no_space_count() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_count;
}
