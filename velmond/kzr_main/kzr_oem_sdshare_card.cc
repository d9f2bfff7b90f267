// The card itself: whether one is present, its total and used space, and the entries of one of
// its directories for the web interface's file list.
#include <dirent.h>
#include <fcntl.h>
#include <json-c/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_common/kzr_oem_web_json_text.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_host.h"
#include "kzr_main/kzr_oem_sdshare.h"

namespace {

constexpr int32_t kPageEntries = 20;

// Whole MiB in GiB with two decimals: 31,248,384 KiB reads "29.80".
void format_gib(uint64_t bytes, char* out) {
  const float gib = static_cast<float>(bytes >> 20) * (1.0f / 1024);
  (void)kzr_str_format(out, KZR_SDSHARE_SPACE_SIZE, "%.2f",  // fits below 1,000,000 GiB
                       static_cast<double>(gib));
}

void fill_entry(int dir_fd, const char* name, sdshare_file_entry* e) {
  e->name = name;
  e->type = 0;
  e->size = 0;
  e->date[0] = '\0';
  // The entry itself: a link is listed as what it is, never as what it points at.
  struct stat st;
  if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr sdshare stat file failed");
    return;
  }
  if (S_ISREG(st.st_mode)) {
    const uint64_t kib = static_cast<uint64_t>(st.st_size) / 1024;
    e->size = kib > INT32_MAX ? INT32_MAX : static_cast<int32_t>(kib);
  } else if (S_ISDIR(st.st_mode)) {
    e->type = 1;
  }
  struct tm tm;
  if (localtime_r(&st.st_mtime, &tm)) strftime(e->date, sizeof e->date, "%Y-%m-%d", &tm);
}

// An entry's object with its members in the order the list has always had; nullptr when memory is
// short. Its members are set anew for each entry.
json_object* entry_object() {
  json_object* o = json_object_new_object();
  if (o && json_object_object_add(o, "FileName", json_object_new_string("")) == 0 &&
      json_object_object_add(o, "FileType", json_object_new_int(0)) == 0 &&
      json_object_object_add(o, "CreateTime", json_object_new_string("")) == 0 &&
      json_object_object_add(o, "Size", json_object_new_int(0)) == 0)
    return o;
  json_object_put(o);
  return nullptr;
}

// Appends the text of one entry through the object; 0, or -1 when memory is short.
[[nodiscard]] int print_entry(json_object* o, const sdshare_file_entry& e, std::string* out) {
  json_object *name = nullptr, *type = nullptr, *date = nullptr, *size = nullptr;
  (void)json_object_object_get_ex(o, "FileName", &name);  // a member missing fails its set below
  (void)json_object_object_get_ex(o, "FileType", &type);
  (void)json_object_object_get_ex(o, "CreateTime", &date);
  (void)json_object_object_get_ex(o, "Size", &size);
  if (!json_object_set_string_len(name, e.name.data(), static_cast<int>(e.name.size())) ||
      !json_object_set_int(type, e.type) || !json_object_set_string(date, e.date) ||
      !json_object_set_int(size, e.size))
    return -1;
  out->append(json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN));
  return 0;
}

void answer_int(cmd_data* req, int32_t param_id, int32_t value) {
  kzr_oem_add_param_to_resp_object(req, MODULE_SDSHARE, param_id, &value);
}

void answer_text(cmd_data* req, int32_t param_id, const char* text) {
  kzr_oem_add_param_to_resp_object(req, MODULE_SDSHARE, param_id, const_cast<char*>(text));
}

}  // namespace

int sdshare_get_capacity_size(const kzr_sdshare_module_data* ctx, char* total, char* used) {
  struct statfs fs;
  if (kzr_host_statfs(KZR_SDSHARE_CARD_DIR, &fs) != 0) {
    // Every space or status read meets a missing card again: written when it begins.
    KZR_OEM_LOG_CHANGED(KZR_OEM_LOG_ERROR, "kzr sdshare: cannot examine %s\n",
                        KZR_SDSHARE_CARD_DIR);
    return -1;
  }
  const uint64_t bsize = static_cast<uint64_t>(fs.f_bsize);
  const uint64_t total_bytes = static_cast<uint64_t>(fs.f_blocks) * bsize;
  const uint64_t used_bytes = static_cast<uint64_t>(fs.f_blocks - fs.f_bfree) * bsize;
  // While the USB host holds the card it may have changed it under the mount.
  if (ctx->usbcard_status == 1 && sdshare_run_automount("mmcblk0p1") != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "card not mounted again, its space may be old\n");
  format_gib(total_bytes, total);
  format_gib(used_bytes, used);
  return 0;
}

int sdshare_get_sdcare_status(const kzr_sdshare_module_data* ctx, int32_t* out) {
  char total[KZR_SDSHARE_SPACE_SIZE] = {}, used[KZR_SDSHARE_SPACE_SIZE] = {};
  if (sdshare_get_capacity_size(ctx, total, used) != 0) return -1;
  // Every "%.2f" text of at least 1 begins with a digit above "0", so the byte order is the
  // numeric one.
  *out = strcmp(total, "0.12") > 0 ? 1 : 0;
  return 0;
}

int sdshare_list_text(int dir_fd, std::string* out, int32_t* count) {
  int fd = dup(dir_fd);
  DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
  if (!dir) {
    if (fd >= 0) close(fd);
    return -1;
  }
  json_object* item = entry_object();
  int rc = item ? 0 : -1;
  rewinddir(dir);
  out->clear();
  out->push_back('[');
  *count = 0;
  sdshare_file_entry e;
  while (struct dirent* d = rc == 0 ? readdir(dir) : nullptr) {
    if (d->d_name[0] == '.') continue;  // hidden entries, "." and "..", and the trash
    fill_entry(dirfd(dir), d->d_name, &e);
    if (*count > 0) out->push_back(',');
    rc = print_entry(item, e, out);
    ++*count;
  }
  out->push_back(']');
  json_object_put(item);
  closedir(dir);
  return rc;
}

int32_t sdshare_page_count(int32_t n) { return n / kPageEntries + (n % kPageEntries ? 1 : 0); }

int kzr_oem_sdshare_get_sdcard_status(cmd_data* req, kzr_sdshare_module_data* ctx) {
  int32_t present = 0;
  if (sdshare_get_sdcare_status(ctx, &present) != 0) {
    req->error_code = SDSHARE_ERR_GET_SDCARD_STATUS;
    return 0;
  }
  answer_int(req, SDSHARE_PARAM_SDCARD_STATUS, present);
  req->error_code = 0;
  return 0;
}

int kzr_oem_sdshare_get_sd_space(cmd_data* req, kzr_sdshare_module_data* ctx) {
  char total[KZR_SDSHARE_SPACE_SIZE] = {}, used[KZR_SDSHARE_SPACE_SIZE] = {};
  int rc = sdshare_get_capacity_size(ctx, total, used);
  answer_text(req, SDSHARE_PARAM_TOTAL_SPACE, total);
  answer_text(req, SDSHARE_PARAM_USED_SPACE, used);
  req->error_code = rc == 0 ? 0 : SDSHARE_ERR_GET_SPACE;
  return 0;
}

int kzr_oem_sdshare_get_file_list(cmd_data* req, kzr_sdshare_module_data*) {
  const char* path = nullptr;  // without it: the card itself
  if (kzr_web_req_str(req, MODULE_SDSHARE, SDSHARE_PARAM_PATH, &path) == KZR_WEB_BAD) {
    req->error_code = -1;
    return 0;
  }
  int32_t page = 0;  // without it: the first page
  if (kzr_web_req_int(req, MODULE_SDSHARE, SDSHARE_PARAM_PAGE, &page) == KZR_WEB_BAD) {
    req->error_code = -1;
    return 0;
  }
  int fd = sdshare_open_card_dir(path, nullptr);
  if (fd < 0) {
    // A file is a list that cannot be opened; anything else names no directory of the card.
    req->error_code = errno == ENOTDIR ? SDSHARE_ERR_GET_FILE_LIST : -1;
    return 0;
  }
  // The list goes into the answer as text, written entry by entry: no record of the entries and
  // no object per entry is held beside it.
  std::string text;
  int32_t count = 0;
  int rc = sdshare_list_text(fd, &text, &count);
  close(fd);
  if (rc != 0) {
    req->error_code = SDSHARE_ERR_GET_FILE_LIST;
    return 0;
  }
  json_object* array = kzr_oem_web_json_text(std::move(text));
  if (!array) {
    req->error_code = -1;
    return 0;
  }
  const int32_t pages = sdshare_page_count(count);
  kzr_oem_add_param_to_resp_object(req, MODULE_SDSHARE, SDSHARE_PARAM_FILE_LIST, array);
  answer_int(req, SDSHARE_PARAM_PAGE, page);
  answer_int(req, SDSHARE_PARAM_TOTAL_PAGE, pages);
  answer_text(req, SDSHARE_PARAM_PATH, path ? path : "");
  req->error_code = 0;
  return 0;
}
