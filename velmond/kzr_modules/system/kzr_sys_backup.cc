#include "kzr_modules/system/kzr_sys_backup.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <vector>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_db.h"
#include "kzr_host.h"
#include "kzr_modules/network/kzr_nw.h"
#include "kzr_root.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kDatabase = "/kzr-resource/resource/sqlite3/user_info.db3";
constexpr const char* kWorkDir = "/tmp/backup_dir";
constexpr const char* kArchive = "/tmp/backup.tar.gz";
constexpr const char* kArchiveDir = "backup_dir";
constexpr const char* kUrlFilter = "/kzr-resource/resource/router/url_filter.conf";
constexpr const char* kUrlFilterDefault = "#address=/example.com/127.0.0.1\n";
// An unpacked archive larger than this is refused before anything is extracted.
constexpr size_t kUnpackedMax = 64u << 20;

constexpr std::array<const char*, 20> kBackupFiles = {
    kDatabase,
    "/etc/mobileap_cfg.xml",
    "/etc/hosts",
    "/etc/hostapd.conf",
    "/usr/local/samba/lib/sd_back.conf",
    "/kzr-resource/resource/profile/create",
    "/kzr-resource/resource/wlan/mac_filter_deny_ap0",
    "/kzr-resource/resource/wlan/mac_filter_allow_ap0",
    "/kzr-resource/resource/wlan/mac_filter_deny_ap0_5g",
    "/kzr-resource/resource/wlan/mac_filter_allow_ap0_5g",
    "/kzr-resource/resource/wlan/mac_filter_deny_ap1",
    "/kzr-resource/resource/wlan/mac_filter_allow_ap1",
    "/kzr-resource/resource/wlan/mac_filter_deny_ap1_5g",
    "/kzr-resource/resource/wlan/mac_filter_allow_ap1_5g",
    "/kzr-resource/resource/router/status_cover",
    "/kzr-resource/resource/router/port_fwding.conf",
    "/kzr-resource/resource/router/ip_filter.conf",
    "/kzr-resource/resource/router/port_filter.conf",
    kUrlFilter,
    "/kzr-resource/resource/your_file.txt",
};

constexpr std::array<const char*, 19> kResetFiles = {
    "/usr/bin/auto_pin",
    "/usr/bin/auto_pin_flag",
    "/kzr-resource/resource/profile/create",
    "/usr/oem/language_set",
    "/usr/oem/sim_language",
    "/kzr-resource/resource/wlan/mac_filter_deny_ap0",
    "/kzr-resource/resource/wlan/mac_filter_allow_ap0",
    "/kzr-resource/resource/wlan/mac_filter_deny_ap0_5g",
    "/kzr-resource/resource/wlan/mac_filter_allow_ap0_5g",
    "/kzr-resource/resource/wlan/mac_filter_deny_ap1",
    "/kzr-resource/resource/wlan/mac_filter_allow_ap1",
    "/kzr-resource/resource/wlan/mac_filter_deny_ap1_5g",
    "/kzr-resource/resource/wlan/mac_filter_allow_ap1_5g",
    "/kzr-resource/resource/router/status_cover",
    "/kzr-resource/resource/router/port_fwding.conf",
    "/kzr-resource/resource/router/ip_filter.conf",
    "/kzr-resource/resource/router/port_filter.conf",
    "/kzr-resource/resource/your_file.txt",
    "/kzr-resource/resource/router/resolve.conf",
};

// Backup, restore and reset share the working paths and the factory-data file; the system,
// diagnostic, update and start-up threads may call them.
std::mutex g_backup_lock;

bool read_host_file(const std::string& path, std::string* out, size_t max) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad() && out->size() <= max;
}

void put_u32_le(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; i++) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool is_backup_name(std::string_view name) {
  for (const char* p : kBackupFiles) {
    if (name == get_file_name(p)) return true;
  }
  return false;
}

// Every member the archive names, as the real tar lists them; false when tar cannot read it.
bool list_members(const std::string& tar_file, std::vector<std::string>* names) {
  FILE* p = kzr_oem_popen(("tar -tf " + kzr_shell_quote(tar_file)).c_str());
  if (!p) return false;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    size_t n = strlen(line);
    if (n == 0 || line[n - 1] != '\n') {  // a name longer than any of ours
      kzr_oem_pclose(p);
      return false;
    }
    names->emplace_back(line, n - 1);
  }
  return kzr_oem_pclose(p) == 0;
}

// The extracted entry must be the plain file the archive named: no link of either kind.
bool is_plain_file(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

// Puts a listed file back from the unpacked copy; one of another kind at the path goes first.
int put_back(const char* device_path, const std::string& copy) {
  std::string data;
  if (!read_host_file(copy, &data, kUnpackedMax)) return -1;
  std::string host = kzr_root_path(device_path);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(host, ec)) && !fs::is_regular_file(fs::symlink_status(host)))
    fs::remove_all(host, ec);
  fs::create_directories(fs::path(host).parent_path(), ec);
  return kzr_system_replace_file(device_path, data.data(), data.size());
}

// The database copy goes where the settings library takes a restore from; this device keeps its
// own Wi-Fi MAC address unless the file is the update backup.
void restore_database(const std::string& copy, bool keep_mac) {
  std::string work = kzr_root_path(kWorkDir);
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::create_directories(work, ec);
  if (!fs::copy_file(copy, work + "/" + get_file_name(kDatabase), ec)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, copy database failed: %s", ec.message().c_str());
    return;
  }
  char mac[32] = {};
  bool have_mac = keep_mac && kzr_db_get_value("wifi_info", "MacAddress", mac, KZR_DB_TYPE_STRING,
                                               sizeof mac) == 0;
  if (kzr_db_restore() != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, restore database failed.");
  if (have_mac) kzr_db_update_value("wifi_info", "MacAddress", mac, KZR_DB_TYPE_STRING);
  fs::remove_all(work, ec);
}

// Removes a private working directory on every path out.
struct work_dir_guard {
  std::string path;
  ~work_dir_guard() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

}  // namespace

const char* get_file_name(const char* path) {
  if (!path || !*path) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid path");
    return nullptr;
  }
  const char* slash = strrchr(path, '/');
  if (!slash) return path;
  if (slash[1] == '\0') {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "error:need contain filename, %s", path);
    return nullptr;
  }
  return slash + 1;
}

int kzr_sys_backup_process(const char* dest) {
  if (!dest) return -1;
  std::lock_guard<std::mutex> lock(g_backup_lock);
  std::string work = kzr_root_path(kWorkDir), archive = kzr_root_path(kArchive);
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::create_directories(work, ec);
  // Closed so that the copy is a complete database file; the next use opens it again.
  kzr_db_close_sqlite();
  for (const char* p : kBackupFiles) {
    std::string src = kzr_root_path(p);
    if (!fs::is_regular_file(src, ec)) continue;
    if (!fs::copy_file(src, work + "/" + get_file_name(p), fs::copy_options::overwrite_existing,
                       ec))
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, copy %s failed: %s", p, ec.message().c_str());
  }
  // -C goes before the member: GNU tar ignores a -C that follows the last member.
  std::string cmd = "tar -czf " + kzr_shell_quote(archive) + " -C " +
                    kzr_shell_quote(kzr_root_path("/tmp")) + " " + kArchiveDir;
  int tar_rc = kzr_oem_system_run(cmd.c_str());
  fs::remove_all(work, ec);
  std::string body;
  bool read_ok = tar_rc == 0 && read_host_file(archive, &body, KZR_SYS_BACKUP_ARCHIVE_MAX);
  fs::remove(archive, ec);
  if (!read_ok) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, open path:%s failed.", kArchive);
    return -1;
  }
  std::string file(KZR_SYS_BACKUP_MAGIC, KZR_SYS_BACKUP_MAGIC_LEN);
  put_u32_le(&file, static_cast<uint32_t>(body.size()));
  file += body;
  int rc = 0;
  if (kzr_sys_al_has_modem_data()) {
    kzr_sys_modem_backup_data modem = {};
    if (kzr_sys_al_get_modem_backup_data(&modem) == 0 && modem.length <= sizeof modem.data) {
      file.append(reinterpret_cast<const char*>(modem.data), modem.length);
    } else {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, get modem bakcup file failed.");
      rc = -1;
    }
  }
  if (kzr_system_replace_file(dest, file.data(), file.size(), 0640) != 0 ||
      chmod(kzr_root_path(dest).c_str(), 0640) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, open dest path:%s failed.", dest);
    return -1;
  }
  return rc;
}

int kzr_sys_backup_read(FILE* file, std::string* archive, kzr_sys_modem_backup_data* modem) {
  if (!file || !archive || !modem) return -1;
  char head[KZR_SYS_BACKUP_MAGIC_LEN];
  if (fread(head, 1, sizeof head, file) != sizeof head) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, read restore file head failed.");
    return -1;
  }
  if (memcmp(head, KZR_SYS_BACKUP_MAGIC, sizeof head) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, the restore file head tag is error(tag:%s).", head);
    return -1;
  }
  uint8_t len[4];
  if (fread(len, 1, sizeof len, file) != sizeof len) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, restore file is empty.");
    return -1;
  }
  uint32_t n = len[0] | len[1] << 8 | len[2] << 16 | static_cast<uint32_t>(len[3]) << 24;
  if (n == 0 || n > KZR_SYS_BACKUP_ARCHIVE_MAX) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, restore archive of %u bytes.", n);
    return -1;
  }
  archive->resize(n);
  if (fread(archive->data(), 1, n, file) != n) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, restore file shorter than its archive (%u bytes).", n);
    return -1;
  }
  *modem = {};
  modem->length = static_cast<uint32_t>(fread(modem->data, 1, KZR_SYS_BACKUP_MODEM_READ_MAX, file));
  return 0;
}

int kzr_sys_backup_unpack(const std::string& archive, const std::string& work_dir) {
  std::string gz = work_dir + "/backup.tar.gz", tar = work_dir + "/backup.tar";
  {
    std::ofstream out(gz, std::ios::binary | std::ios::trunc);
    out.write(archive.data(), static_cast<std::streamsize>(archive.size()));
    if (!out.flush()) return -1;
  }
  // Unpacked through a bound first, so a small archive cannot fill the disk.
  std::string cmd = "gzip -dc " + kzr_shell_quote(gz) + " | head -c " +
                    std::to_string(kUnpackedMax + 1) + " > " + kzr_shell_quote(tar);
  kzr_oem_system_call(cmd.c_str());
  std::error_code ec;
  uintmax_t size = fs::file_size(tar, ec);
  if (ec || size == 0 || size > kUnpackedMax) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, restore archive is not a settings archive.");
    return -1;
  }
  std::vector<std::string> names;
  if (!list_members(tar, &names) || names.empty()) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, restore archive cannot be read.");
    return -1;
  }
  std::string dir_member = std::string(kArchiveDir) + "/";
  std::set<std::string> files;
  for (const auto& name : names) {
    if (name == dir_member) continue;
    std::string_view base(name);
    if (!base.starts_with(dir_member) || !is_backup_name(base.substr(dir_member.size()))) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, restore archive holds %s.", name.c_str());
      return -1;
    }
    files.insert(name);
  }
  std::string unpack = "tar -xf " + kzr_shell_quote(tar) +
                       " --no-same-owner --no-same-permissions -C " + kzr_shell_quote(work_dir);
  if (kzr_oem_system_run(unpack.c_str()) != 0) return -1;
  struct stat st;
  std::string top = work_dir + "/" + kArchiveDir;
  if (lstat(top.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, restore archive holds no %s directory.", kArchiveDir);
    return -1;
  }
  for (const auto& name : files) {
    if (!is_plain_file(work_dir + "/" + name)) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, restore archive member %s is not a file.",
                  name.c_str());
      return -1;
    }
  }
  // Nothing else may have appeared beside what was listed.
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(top, ec)) {
    (void)e;
    entries++;
  }
  return entries == files.size() ? 0 : -1;
}

int kzr_sys_restore_process(const char* path) {
  if (!path) return -1;
  std::lock_guard<std::mutex> lock(g_backup_lock);
  FILE* f = fopen(kzr_root_path(path).c_str(), "rbe");
  if (!f) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, open path:%s failed.", path);
    return -1;
  }
  std::string archive;
  kzr_sys_modem_backup_data modem;
  int rc = kzr_sys_backup_read(f, &archive, &modem);
  fclose(f);
  if (rc != 0) return -1;
  std::string tmpl = kzr_root_path("/tmp/restore_XXXXXX");
  if (!mkdtemp(tmpl.data())) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, open path:%s failed.", tmpl.c_str());
    return -1;
  }
  work_dir_guard guard{tmpl};
  if (kzr_sys_backup_unpack(archive, tmpl) != 0) return -1;
  const bool keep_mac = strcmp(path, KZR_SYS_UPDATE_BACKUP_FILE) != 0;
  for (const char* p : kBackupFiles) {
    std::string copy = tmpl + "/" + kArchiveDir + "/" + get_file_name(p);
    if (access(copy.c_str(), F_OK) != 0) continue;  // not in the archive: left as it is
    if (strcmp(p, kDatabase) == 0) {
      restore_database(copy, keep_mac);
    } else if (put_back(p, copy) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, restore %s failed.", p);
    }
  }
  kzr_db_close_sqlite();
  if (kzr_sys_al_has_modem_data() && kzr_sys_al_set_modem_restore_data(&modem) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, set modem restore file failed.");
    return -1;
  }
  kzr_nw_restore_nw_status();
  return 0;
}

int kzr_sys_reset_process() {
  std::lock_guard<std::mutex> lock(g_backup_lock);
  kzr_nw_set_auto();
  kzr_system_write_file(kUrlFilter, kUrlFilterDefault);
  // Closed first, so no thread goes on writing into the removed file.
  kzr_db_close_sqlite();
  std::error_code ec;
  for (const char* p : {kDatabase, "/kzr-resource/resource/uipwstate"})
    fs::remove_all(kzr_root_path(p), ec);
  // And again: a thread may have opened the old file in between.
  kzr_db_close_sqlite();
  for (const char* p : kResetFiles) fs::remove_all(kzr_root_path(p), ec);
  int fd =
      open(kzr_root_path(KZR_SYS_FORCE_MODE_FILE).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
  kzr_host_sync();
  if (!kzr_sys_al_has_modem_data()) return 0;
  kzr_sys_modem_backup_data modem = {};
  if (FILE* f = fopen(kzr_root_path(KZR_SYS_FACTORY_DATA_FILE).c_str(), "rbe")) {
    modem.length = static_cast<uint32_t>(fread(modem.data, 1, KZR_SYS_BACKUP_MODEM_READ_MAX, f));
    fclose(f);
  }
  if (modem.length == 0) {
    // A device without saved factory data has nothing to hand back.
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "read len is not right, %u", modem.length);
    return 0;
  }
  if (kzr_sys_al_set_modem_reset_data(&modem) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, set modem restore file failed.");
    return -1;
  }
  return 0;
}

int kzr_sys_backup_q6_factory_data() {
  std::lock_guard<std::mutex> lock(g_backup_lock);
  if (!kzr_sys_al_has_modem_data()) {
    KZR_OEM_LOG(KZR_OEM_LOG_HIGH, "no modem factory data to save");
    return 0;
  }
  kzr_sys_modem_backup_data modem = {};
  if (kzr_sys_al_get_modem_backup_data(&modem) != 0 || modem.length > sizeof modem.data) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, get modem bakcup file failed.");
    return -1;
  }
  if (kzr_system_replace_file(KZR_SYS_FACTORY_DATA_FILE, modem.data, modem.length) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Could not open %s", KZR_SYS_FACTORY_DATA_FILE);
    return -1;
  }
  kzr_host_sync();
  return 0;
}
