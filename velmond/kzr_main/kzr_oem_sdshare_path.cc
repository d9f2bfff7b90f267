// Paths from web requests, confined to the card: a directory is "/media/card" joined with the
// request's text and must lie inside the card once every link is followed; names are single path
// components. Everything after the check works on the opened directory, so a link swapped in
// later cannot lead the operation elsewhere.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_main/kzr_oem_sdshare.h"
#include "kzr_root.h"

namespace {

bool has_control(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// Where an open descriptor really is.
bool fd_path(int fd, std::string* out) {
  char buf[PATH_MAX];
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = readlink(proc.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return false;
  out->assign(buf, static_cast<size_t>(n));
  return true;
}

}  // namespace

bool sdshare_dir_text_ok(const char* rel) {
  if (!rel) return true;
  std::string_view text(rel);
  if (strlen(KZR_SDSHARE_CARD_DIR) + text.size() >= KZR_SDSHARE_PATH_SIZE || has_control(text))
    return false;
  for (size_t start = 0; start <= text.size();) {
    size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    if (text.substr(start, slash - start) == "..") return false;
    start = slash + 1;
  }
  return true;
}

bool sdshare_name_ok(const char* name) {
  if (!name) return false;
  std::string_view text(name);
  return !text.empty() && text != "." && text != ".." && text.size() <= NAME_MAX &&
         text.find('/') == std::string_view::npos && !has_control(text);
}

int sdshare_open_card_dir(const char* rel, std::string* device_path) {
  if (!sdshare_dir_text_ok(rel)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr sdshare: refused directory text\n");
    errno = EACCES;
    return -1;
  }
  const std::string card = kzr_root_path(KZR_SDSHARE_CARD_DIR);
  char card_real[PATH_MAX];
  if (!realpath(card.c_str(), card_real)) return -1;
  const std::string host = card + (rel ? rel : "");
  int fd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::string real;
  const size_t n = strlen(card_real);
  bool inside = fd_path(fd, &real) && real.compare(0, n, card_real) == 0 &&
                (real.size() == n || real[n] == '/');
  if (!inside) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr sdshare: directory outside the card refused\n");
    close(fd);
    errno = EACCES;
    return -1;
  }
  if (device_path) *device_path = std::string(KZR_SDSHARE_CARD_DIR) + real.substr(n);
  return fd;
}
