// Paths from web requests, confined to the card: a directory is "/media/card" joined with the
// request's text, opened one component at a time beneath the card's root without following any
// link; names are single path components. Everything after the check works on the opened
// directory, so a link swapped in later cannot lead the operation elsewhere.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "kzr_main/kzr_oem_sdshare.h"
#include "kzr_root.h"

namespace {

[[nodiscard]] bool has_control(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// Opens the directory `rel` beneath dir_fd one component at a time, never through a link (a link
// anywhere on the way fails), never above it ("..", refused by the text check, never gets here).
// The descriptor, or -1.
[[nodiscard]] int open_beneath(int dir_fd, std::string_view rel) {
  int fd = dup(dir_fd);
  for (size_t start = 0; fd >= 0 && start < rel.size();) {
    size_t slash = rel.find('/', start);
    if (slash == std::string_view::npos) slash = rel.size();
    std::string part(rel.substr(start, slash - start));
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int e = errno;
    struct stat st;
    if (next < 0 && fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr sdshare: a link on the way, refused\n");
      e = EACCES;
    }
    close(fd);
    fd = next;
    errno = e;
  }
  return fd;
}

// The canonical text of a confined directory: "/"-separated components, "." and empty ones dropped.
std::string clean_rel(std::string_view rel) {
  std::string out;
  for (size_t start = 0; start <= rel.size();) {
    size_t slash = rel.find('/', start);
    if (slash == std::string_view::npos) slash = rel.size();
    std::string_view part = rel.substr(start, slash - start);
    if (!part.empty() && part != ".") (out += '/') += part;
    start = slash + 1;
  }
  return out;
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
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "kzr sdshare: refused directory text\n");
    errno = EACCES;
    return -1;
  }
  int card = open(kzr_root_path(KZR_SDSHARE_CARD_DIR).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (card < 0) return -1;
  // The text is joined to "/media/card" as it is: without a leading slash it names a neighbour
  // of the card, never a folder on it.
  int fd = !rel || !*rel || *rel == '/' ? open_beneath(card, rel ? rel : "") : -1;
  int e = fd < 0 && rel && *rel && *rel != '/' ? ENOENT : errno;
  close(card);
  if (fd < 0) {
    errno = e;
    return -1;
  }
  if (device_path) *device_path = std::string(KZR_SDSHARE_CARD_DIR) + clean_rel(rel ? rel : "");
  return fd;
}
