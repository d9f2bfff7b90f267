#include "kzr_no_space.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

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
  // Written aside and renamed over the count, so a reader in another process never meets the
  // file truncated and not yet written.
  const std::string path = kzr_root_path("/var/no_space_refusals");
  const std::string aside = path + ".new";
  const int fd = open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd >= 0) {
    // A diagnostic only: nothing depends on it reaching the file.
    const bool whole = write(fd, text, static_cast<size_t>(len)) == len;
    close(fd);
    if (!whole || rename(aside.c_str(), path.c_str()) != 0) unlink(aside.c_str());
  }
  errno = saved;
}

unsigned long kzr_no_space_count() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_count;
}
