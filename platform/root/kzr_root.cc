/*
 * Maps device paths to host paths by prefixing the directory in KZR_ROOT, which is read from the
 * environment anew on each call.
 */
#include "kzr_root.h"

#include <cstdlib>
#include <cstring>

std::string kzr_root_dir() {
  const char* env = std::getenv("KZR_ROOT");
  std::string dir = env ? env : "";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // A bare "/" becomes empty, so "/dev/mtd3" does not come out as "//dev/mtd3".
  if (dir == "/") dir.clear();
  return dir;
}

std::string kzr_root_path(std::string_view device_path) {
  if (device_path.empty() || device_path.front() != '/') return std::string(device_path);
  return kzr_root_dir() + std::string(device_path);
}

int kzr_root_path_buf(char* buf, size_t size, const char* device_path) {
  if (!buf || size == 0) return -1;
  buf[0] = '\0';
  if (!device_path) return -1;
  std::string path = kzr_root_path(device_path);
  if (path.size() >= size) return -1;
  std::memcpy(buf, path.c_str(), path.size() + 1);
  return 0;
}
