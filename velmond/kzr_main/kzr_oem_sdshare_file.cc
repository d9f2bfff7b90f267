// File operations of the web interface on the card: the upload folder, new folders, deleting
// and the existence test. Every operation works on a directory opened inside the card and one
// name in it; nothing goes through a shell.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_main/kzr_oem_sdshare.h"
#include "kzr_root.h"

namespace {

constexpr const char* kTrash = ".trash";
// Deeper trees are refused rather than held open level by level.
constexpr size_t kMaxTreeDepth = 128;

// The directory (22) and the name of the request, opened: the directory's descriptor with the
// name in *name, or -1 when either is missing or refused, or the entry path would not fit.
[[nodiscard]] int open_entry(cmd_data* req, int32_t name_param, const char** name) {
  const char* dir = kzr_web_req_text(req, MODULE_SDSHARE, SDSHARE_PARAM_DIR_NAME);
  *name = kzr_web_req_text(req, MODULE_SDSHARE, name_param);
  if (!dir || !*dir || !sdshare_name_ok(*name)) return -1;
  if (strlen(KZR_SDSHARE_CARD_DIR) + strlen(dir) + 1 + strlen(*name) >= KZR_SDSHARE_PATH_SIZE)
    return -1;
  return sdshare_open_card_dir(dir, nullptr);
}

[[nodiscard]] bool exists_at(int dir_fd, const char* name) {
  struct stat st;
  return fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

struct tree_level {
  DIR* dir;
  std::string name;  // in the level above
};

// Removes the directory `name` of parent_fd with everything in it; links are removed, never
// followed. 0 or -1.
[[nodiscard]] int remove_tree(int parent_fd, const char* name) {
  std::vector<tree_level> stack;
  auto open_level = [&](int at, const std::string& n) {
    int fd = openat(at, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d && fd >= 0) close(fd);
    if (d) stack.push_back({d, n});
    return d != nullptr;
  };
  int rc = open_level(parent_fd, name) ? 0 : -1;
  while (rc == 0 && !stack.empty()) {
    DIR* d = stack.back().dir;
    struct dirent* e = readdir(d);
    if (!e) {
      std::string done = stack.back().name;
      closedir(d);
      stack.pop_back();
      int at = stack.empty() ? parent_fd : dirfd(stack.back().dir);
      if (unlinkat(at, done.c_str(), AT_REMOVEDIR) != 0) rc = -1;
      continue;
    }
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      rc = -1;
    } else if (!S_ISDIR(st.st_mode)) {
      if (unlinkat(dirfd(d), e->d_name, 0) != 0) rc = -1;
    } else if (stack.size() >= kMaxTreeDepth || !open_level(dirfd(d), e->d_name)) {
      rc = -1;
    }
  }
  if (rc != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr sdshare: cannot remove a tree: %s\n", strerror(errno));
  for (tree_level& l : stack) closedir(l.dir);
  return rc;
}

// A directory with contents goes to ".trash" beside it first, as one rename, and the trash tree
// is then removed. 0 only when the entry is gone.
[[nodiscard]] int delete_tree(int dir_fd, const char* name) {
  if (strcmp(name, kTrash) == 0) return remove_tree(dir_fd, name);
  // What an interrupted delete left would keep the rename from taking its place.
  struct stat st;
  if (fstatat(dir_fd, kTrash, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    int rc = S_ISDIR(st.st_mode) ? remove_tree(dir_fd, kTrash) : unlinkat(dir_fd, kTrash, 0);
    if (rc != 0) return -1;
  }
  if (renameat(dir_fd, name, dir_fd, kTrash) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr sdshare: cannot move to the trash: %s\n", strerror(errno));
    return -1;
  }
  return remove_tree(dir_fd, kTrash);
}

[[nodiscard]] int delete_at(int dir_fd, const char* name) {
  struct stat st;
  if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (!S_ISDIR(st.st_mode)) return unlinkat(dir_fd, name, 0);
  if (unlinkat(dir_fd, name, AT_REMOVEDIR) == 0) return 0;
  if (errno != ENOTEMPTY && errno != EEXIST) return -1;
  int rc = delete_tree(dir_fd, name);
  return rc == 0 && !exists_at(dir_fd, name) ? 0 : -1;
}

}  // namespace

int kzr_oem_sdshare_get_upload_state(cmd_data* req, kzr_sdshare_module_data*) {
  int32_t state = 2;
  kzr_oem_add_param_to_resp_object(req, MODULE_SDSHARE, SDSHARE_PARAM_UPLOAD_STATE, &state);
  req->error_code = 0;
  return 0;
}

// The upload folder is checked again when an upload comes: a folder swapped for a link on the card
// since it was chosen takes the link away, so the web server cannot write through it.
int kzr_oem_sdshare_upload_file(cmd_data* req, kzr_sdshare_module_data*) {
  const std::string link = kzr_root_path(KZR_SDSHARE_UPLOAD_LINK);
  const std::string card = kzr_root_path(KZR_SDSHARE_CARD_DIR);
  char target[PATH_MAX];
  ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  std::string rel = n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
  bool on_card = rel.compare(0, card.size(), card) == 0 &&
                 (rel.size() == card.size() || rel[card.size()] == '/');
  int fd = on_card ? sdshare_open_card_dir(rel.c_str() + card.size(), nullptr) : -1;
  if (fd >= 0) {
    close(fd);
    req->error_code = 0;
    return 0;
  }
  KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR,
                       "kzr sdshare: the upload folder is gone or left the card\n");
  if (n > 0 && unlink(link.c_str()) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "cannot remove %s\n", KZR_SDSHARE_UPLOAD_LINK);
  req->error_code = SDSHARE_ERR_FILE_OP;
  return 0;
}

int kzr_oem_sdshare_check_file_exist(cmd_data* req, kzr_sdshare_module_data*) {
  const char* name = nullptr;
  int fd = open_entry(req, SDSHARE_PARAM_CHECK_NAME, &name);
  int32_t state = fd >= 0 && exists_at(fd, name) ? 0 : 1;
  if (fd >= 0) close(fd);
  kzr_oem_add_param_to_resp_object(req, MODULE_SDSHARE, SDSHARE_PARAM_STATE, &state);
  req->error_code = 0;
  return 0;
}

int kzr_oem_sdshare_setupload_file(cmd_data* req, kzr_sdshare_module_data*) {
  const char* dir = kzr_web_req_text(req, MODULE_SDSHARE, SDSHARE_PARAM_DIR_NAME);
  std::string folder;
  int fd = dir && *dir ? sdshare_open_card_dir(dir, &folder) : -1;
  if (fd < 0) {
    req->error_code = SDSHARE_ERR_FILE_OP;
    return 0;
  }
  close(fd);
  // The link names the folder as resolved, so it stays inside the card whatever links change.
  req->error_code = kzr_system_replace_symlink(KZR_SDSHARE_UPLOAD_LINK, folder.c_str()) == 0
                        ? 0
                        : SDSHARE_ERR_FILE_OP;
  return 0;
}

int kzr_oem_sdshare_create_directory(cmd_data* req, kzr_sdshare_module_data*) {
  const char* name = nullptr;
  int fd = open_entry(req, SDSHARE_PARAM_FOLDER_NAME, &name);
  // Made with its mode: a later chmod by name could follow a link swapped in meanwhile.
  bool ok = fd >= 0 && mkdirat(fd, name, 0755) == 0;
  if (fd >= 0) close(fd);
  req->error_code = ok ? 0 : SDSHARE_ERR_FILE_OP;
  return 0;
}

int kzr_oem_sdshare_delete_file(cmd_data* req, kzr_sdshare_module_data*) {
  const char* name = nullptr;
  int fd = open_entry(req, SDSHARE_PARAM_DELETE_NAME, &name);
  bool ok = fd >= 0 && delete_at(fd, name) == 0;
  if (fd >= 0) close(fd);
  req->error_code = ok ? 0 : SDSHARE_ERR_FILE_OP;
  return 0;
}
