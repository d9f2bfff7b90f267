#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_db.h"
#include "kzr_modules/system/kzr_sys_restore.h"
#include "kzr_no_space.h"
#include "kzr_root.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kRestoreDir = "/tmp/backup_dir";
constexpr const char* kRestoreDb = "/tmp/backup_dir/user_info.db3";
constexpr const char* kStagedSuffix = KZR_SYS_RESTORE_STAGED;
constexpr const char* kMacFile = "device_mac";
constexpr const char* kSavedDb = "device.db3";
constexpr unsigned kFolderMode = 0755;
// What one staged file may hold: the whole archive is bounded to this as well.
constexpr size_t kFileMax = KZR_SYS_TREE_BYTES_MAX;

struct fd_close {
  int fd;
  ~fd_close() {
    if (fd >= 0) close(fd);
  }
};

// A new file with exactly that mode, whatever the umask, its bytes on the disk.
[[nodiscard]] int write_new(const std::string& host, const std::string& data, unsigned mode) {
  fd_close f{open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode)};
  if (f.fd < 0) kzr_no_space_note(errno);
  bool ok = f.fd >= 0 && fchmod(f.fd, mode) == 0;
  for (size_t done = 0; ok && done < data.size();) {
    ssize_t n = write(f.fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok)
      done += static_cast<size_t>(n);
    else if (n < 0)
      kzr_no_space_note(errno);
  }
  if (ok && fsync(f.fd) != 0) {
    kzr_no_space_note(errno);
    ok = false;
  }
  return ok ? 0 : -1;
}

// The working database from a copy, through the path the settings library restores from.
[[nodiscard]] int database_from(const std::string& copy) {
  std::string dir = kzr_root_path(kRestoreDir), at = kzr_root_path(kRestoreDb);
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  bool ok = fs::copy_file(copy, at, ec);
  if (!ok) kzr_no_space_note(ec.value());
  ok = ok && kzr_db_restore() == 0;
  fs::remove_all(dir, ec);
  return ok ? 0 : -1;
}

}  // namespace

int kzr_sys_copy_tree(const std::string& src, const std::string& dst, unsigned mode,
                      bool skip_links) {
  struct level {
    std::string from, to;
    unsigned depth;
  };
  // A stack of folders still to copy: a folder's depth never costs a call frame.
  std::vector<level> todo{{src, dst, 0}};
  uint64_t bytes = 0;
  unsigned entries = 0;
  while (!todo.empty()) {
    level dir = std::move(todo.back());
    todo.pop_back();
    if (mkdir(dir.to.c_str(), kFolderMode) != 0 || chmod(dir.to.c_str(), kFolderMode) != 0)
      return -1;
    std::error_code ec;
    for (fs::directory_iterator it(dir.from, ec), end; !ec && it != end; it.increment(ec)) {
      std::string from = it->path().string(), to = dir.to + "/" + it->path().filename().string();
      struct stat st;
      if (lstat(from.c_str(), &st) != 0) return -1;
      if (S_ISLNK(st.st_mode) && skip_links) continue;
      if (++entries > KZR_SYS_TREE_ENTRIES_MAX) {
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, %s holds more than %u entries.", src.c_str(),
                    KZR_SYS_TREE_ENTRIES_MAX);
        return -1;
      }
      if (S_ISDIR(st.st_mode)) {
        if (dir.depth + 1 > KZR_SYS_TREE_DEPTH_MAX) {
          KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, %s holds folders deeper than %u.", src.c_str(),
                      KZR_SYS_TREE_DEPTH_MAX);
          return -1;
        }
        todo.push_back({std::move(from), std::move(to), dir.depth + 1});
        continue;
      }
      // Measured before it is read, so a large or sparse file costs nothing.
      if (!S_ISREG(st.st_mode) ||
          static_cast<uint64_t>(st.st_size) > KZR_SYS_TREE_BYTES_MAX - bytes) {
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                    "Error, %s is no plain file or over the folder's %llu bytes.", from.c_str(),
                    static_cast<unsigned long long>(KZR_SYS_TREE_BYTES_MAX));
        return -1;
      }
      std::string data;
      if (!kzr_sys_read_bounded(from, &data, KZR_SYS_TREE_BYTES_MAX - bytes) ||
          write_new(to, data, mode) != 0)
        return -1;
      bytes += data.size();
    }
    if (ec) return -1;
  }
  return 0;
}

bool kzr_sys_read_bounded(const std::string& host_path, std::string* out, size_t max) {
  fd_close f{open(host_path.c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat st;
  if (f.fd < 0 || fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > max)
    return false;
  out->resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < out->size()) {
    ssize_t n = read(f.fd, out->data() + done, out->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  char more;
  return read(f.fd, &more, 1) == 0;  // grown since it was measured: not what was checked
}

int kzr_sys_copy_file(const std::string& src, const std::string& dst, unsigned mode, size_t max) {
  std::string data;
  return kzr_sys_read_bounded(src, &data, max) ? write_new(dst, data, mode) : -1;
}

int kzr_sys_restore_txn::stage(const char* device_path, const std::string& copy, bool folder,
                               unsigned mode) {
  kzr_sys_restore_item item;
  item.device_path = device_path;
  item.host = kzr_root_path(device_path);
  item.staged = item.host + kStagedSuffix;
  std::error_code ec;
  fs::remove_all(item.staged, ec);  // left by a restore that was cut short
  fs::create_directories(fs::path(item.host).parent_path(), ec);
  int rc = folder ? kzr_sys_copy_tree(copy, item.staged, mode, false)
                  : kzr_sys_copy_file(copy, item.staged, mode, kFileMax);
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, restore cannot stage %s.", device_path);
    fs::remove_all(item.staged, ec);
    return -1;
  }
  items_.push_back(std::move(item));
  return 0;
}

int kzr_sys_restore_txn::stage_removal(const char* device_path) {
  kzr_sys_restore_item item;
  item.device_path = device_path;
  item.host = kzr_root_path(device_path);
  item.staged = item.host + kStagedSuffix;
  item.removal = true;
  std::error_code ec;
  fs::remove_all(item.staged, ec);
  items_.push_back(std::move(item));
  return 0;
}

int kzr_sys_restore_txn::keep_mac() {
  char mac[32] = {};
  // A device that has none noted keeps whatever the database brings.
  if (kzr_db_get_value("wifi_info", "MacAddress", mac, KZR_DB_TYPE_STRING, sizeof mac) != 0)
    return 0;
  if (write_new(work_dir_ + "/" + kMacFile, mac, 0600) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, restore cannot keep this device's MAC address.");
    return -1;
  }
  return 0;
}

int kzr_sys_restore_txn::begin() {
  std::string saved = work_dir_ + "/" + kSavedDb;
  std::error_code ec;
  fs::remove(saved, ec);
  if (kzr_db_copy_to(saved.c_str()) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, restore cannot keep the database for a put-back.");
    return -1;
  }
  std::string intent = work_dir_ + "/" + KZR_SYS_RESTORE_INTENT;
  fs::remove(intent, ec);
  // The staged files reached the disk as they were written; the intent follows them.
  fd_close dir{open(work_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (write_new(intent, "", 0600) != 0 || dir.fd < 0 || fsync(dir.fd) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, restore cannot record its intent.");
    fs::remove(intent, ec);
    return -1;
  }
  begun_ = true;
  kzr_sys_restore_step();
  return 0;
}

int kzr_sys_restore_txn::replace_database(const std::string& copy) {
  std::string mac;
  bool have_mac = kzr_sys_read_bounded(work_dir_ + "/" + kMacFile, &mac, 31);
  if (database_from(copy) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, restore database failed.");
    return -1;
  }
  db_replaced_ = true;
  if (have_mac &&
      kzr_db_update_value("wifi_info", "MacAddress", mac.c_str(), KZR_DB_TYPE_STRING) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, restore cannot keep this device's MAC address.");
    return -1;
  }
  kzr_sys_restore_step();
  return 0;
}

// An item that existed is exchanged with its staged contents in one step, so the path always holds
// the old or the new, and exchanging again puts the old back. A removal moves the old aside.
int kzr_sys_restore_txn::swap_all() {
  for (auto& item : items_) {
    struct stat st;
    item.had_old = lstat(item.host.c_str(), &st) == 0;
    if (item.removal && !item.had_old) continue;
    int rc = item.removal   ? rename(item.host.c_str(), item.staged.c_str())
             : item.had_old ? renameat2(AT_FDCWD, item.staged.c_str(), AT_FDCWD, item.host.c_str(),
                                        RENAME_EXCHANGE)
                            : rename(item.staged.c_str(), item.host.c_str());
    if (rc != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, restore %s failed: %s", item.device_path.c_str(),
                  strerror(errno));
      return -1;
    }
    item.swapped = true;
    kzr_sys_restore_step();
  }
  return 0;
}

int kzr_sys_restore_txn::commit() {
  std::error_code ec;
  if (!fs::remove(work_dir_ + "/" + KZR_SYS_RESTORE_INTENT, ec) && ec) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, restore cannot end its intent: %s",
                ec.message().c_str());
    return -1;
  }
  committed_ = true;
  return 0;
}

kzr_sys_restore_txn::~kzr_sys_restore_txn() {
  std::error_code ec;
  // A finish that failed leaves everything, the intent included, for the next start.
  if (!committed_ && !put_back_) return;
  for (auto it = items_.rbegin(); !committed_ && it != items_.rend(); ++it) {
    if (!it->swapped) continue;
    int rc = it->removal   ? rename(it->staged.c_str(), it->host.c_str())
             : it->had_old ? renameat2(AT_FDCWD, it->staged.c_str(), AT_FDCWD, it->host.c_str(),
                                       RENAME_EXCHANGE)
                           : rename(it->host.c_str(), it->staged.c_str());
    if (rc != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, cannot put %s back: %s", it->device_path.c_str(),
                  strerror(errno));
  }
  if (!committed_ && db_replaced_ && database_from(work_dir_ + "/" + kSavedDb) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, cannot put the database back.");
  // Put back: nothing is left for a start to finish.
  if (!committed_ && begun_) fs::remove(work_dir_ + "/" + KZR_SYS_RESTORE_INTENT, ec);
  // What is left at the staged names is what lost: the old contents, or the unused new ones.
  for (const auto& item : items_) fs::remove_all(item.staged, ec);
}

void kzr_sys_restore_step() {
#ifdef KZR_HOST
  static std::atomic<int> steps{0};
  const char* at = getenv("KZR_TEST_RESTORE_KILL_AT");
  if (at && atoi(at) == ++steps) raise(SIGKILL);
#endif
}
