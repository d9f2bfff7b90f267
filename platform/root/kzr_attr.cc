#include "kzr_attr.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "kzr_root.h"

namespace {

// One write of the whole text, as an attribute takes it; the descriptor is closed either way.
[[nodiscard]] bool write_closed(int fd, const char* text) {
  const size_t len = strlen(text);
  ssize_t n;
  do {
    n = write(fd, text, len);
  } while (n < 0 && errno == EINTR);
  const int err = n < 0 ? errno : EIO;
  const bool closed = close(fd) == 0;
  if (n == static_cast<ssize_t>(len)) return closed;
  errno = err;
  return false;
}

}  // namespace

int kzr_attr_write(const char* device_path, const char* text) {
  if (!device_path || !text) {
    errno = EINVAL;
    return -1;
  }
  const std::string path = kzr_root_path(device_path);
  if (kzr_root_dir().empty()) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    return fd >= 0 && write_closed(fd, text) ? 0 : -1;
  }
  const std::string next = path + ".next";
  const int fd = open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  if (write_closed(fd, text) && rename(next.c_str(), path.c_str()) == 0) return 0;
  const int err = errno;
  (void)unlink(next.c_str());  // what is left beside the value is overwritten by the next write
  errno = err;
  return -1;
}
