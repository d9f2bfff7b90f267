#include "kzr_modules/system/kzr_sys_backup.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <new>
#include <set>
#include <string_view>
#include <vector>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_settings.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_db.h"
#include "kzr_host.h"
#include "kzr_main/kzr_oem_sdshare.h"
#include "kzr_modules/network/kzr_nw_api.h"
#include "kzr_modules/profile/kzr_profile_api.h"
#include "kzr_modules/router/kzr_router_api.h"
#include "kzr_modules/system/kzr_sys_backup_archive.h"
#include "kzr_modules/system/kzr_sys_restore.h"
#include "kzr_modules/wlan/kzr_wifi_api.h"
#include "kzr_root.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kDatabase = "/kzr-resource/resource/sqlite3/user_info.db3";
constexpr const char* kWorkDir = "/tmp/backup_dir";
constexpr const char* kArchive = "/tmp/backup.tar.gz";
constexpr const char* kArchiveDir = "backup_dir";
constexpr const char* kUrlFilter = "/kzr-resource/resource/router/url_filter.conf";
constexpr const char* kUrlFilterDefault = "#address=/example.com/127.0.0.1\n";
constexpr const char* kUrlFilterAllow = "/kzr-resource/resource/router/url_filter_white";
constexpr const char* kUiState = "/kzr-resource/resource/uipwstate";  // web pages' first-run state
// Where a restore unpacks and prepares, kept across a restart: a start finishes a restore whose
// intent is recorded there and removes what an unfinished one prepared.
constexpr const char* kRestoreWork = "/kzr-resource/resource/restore_work";
// An archive unpacking to more than a listed folder may hold, or deeper, is refused before
// anything is extracted: backup_dir/<folder>/<folders>/<file>.
constexpr size_t kUnpackedMax = KZR_SYS_TREE_BYTES_MAX;
constexpr kzr_sys_archive_limits kArchiveLimits = {
    KZR_SYS_TREE_DEPTH_MAX + 3, KZR_SYS_TREE_ENTRIES_MAX + 32, kUnpackedMax, kUnpackedMax};

constexpr const char* kHosts = "/etc/hosts";

// What the checks of one archive share: the LAN address its database brings, and the lines of the
// device's own host table, which the device's own backup holds whatever its LAN address is now.
struct restore_ctx {
  std::string lan_address;
  std::set<std::string, std::less<>> own_hosts;
};

// Checks an unpacked copy before a restore changes anything: 0 when it may be put back.
using member_check = int (*)(const std::string& copy, restore_ctx* ctx);
[[nodiscard]] int check_database(const std::string& copy, restore_ctx* ctx);
[[nodiscard]] int check_hosts(const std::string& copy, restore_ctx* ctx);
[[nodiscard]] int check_empty(const std::string& copy, restore_ctx* ctx);
[[nodiscard]] int check_profiles(const std::string& copy, restore_ctx* ctx);
// Another program reads the file as configuration: every line must be one its writer produces.
using line_check = bool (*)(std::string_view line);
template <line_check ok>
[[nodiscard]] int check_lines(const std::string& copy, restore_ctx* ctx);
constexpr member_check kMacList = check_lines<kzr_wifi_mac_list_line_valid>;
// The file must be one whole its owner's reader takes, every entry and its count.
using text_check = bool (*)(std::string_view text);
template <text_check ok>
[[nodiscard]] int check_text(const std::string& copy, restore_ctx* ctx);

// Modes the daemon creates these files with; the identity and profiles folder is private.
constexpr unsigned kShared = 0644, kPrivate = 0600;

// A listed path: a folder is backed up and put back whole; check, where set, is what its unpacked
// copy must pass first; mode is what a restored file gets. A file that goes with another (a
// marker of a list) is removed by a restore that brings that one without it. A file left out is
// neither backed up nor put back; a backup that holds it still restores.
struct backup_entry {
  const char* path;
  bool folder;
  member_check check;
  unsigned mode;
  const char* goes_with = nullptr;
  bool left_out = false;
};

constexpr backup_entry kBackupFiles[] = {
    {kDatabase, false, check_database, kPrivate},
    // The modem's own mobile-AP configuration: no part of the daemon writes or reads it, so there
    // is no form of ours to hold a copy to, and the program that reads it runs with the modem.
    {"/etc/mobileap_cfg.xml", false, nullptr, kShared, nullptr, true},
    {kHosts, false, check_hosts, kShared},
    {"/etc/hostapd.conf", false, check_lines<kzr_wifi_hostapd_line_valid>, kShared},
    {KZR_SDSHARE_BACKUP_FILE, false, check_text<kzr_oem_sdshare_mode_file_valid>, kShared},
    {"/kzr-resource/resource/profile/create", true, check_profiles, kPrivate},
    {"/kzr-resource/resource/wlan/mac_filter_deny_ap0", false, kMacList, kShared},
    {"/kzr-resource/resource/wlan/mac_filter_allow_ap0", false, kMacList, kShared},
    {"/kzr-resource/resource/wlan/mac_filter_deny_ap0_5g", false, kMacList, kShared},
    {"/kzr-resource/resource/wlan/mac_filter_allow_ap0_5g", false, kMacList, kShared},
    {"/kzr-resource/resource/wlan/mac_filter_deny_ap1", false, kMacList, kShared},
    {"/kzr-resource/resource/wlan/mac_filter_allow_ap1", false, kMacList, kShared},
    {"/kzr-resource/resource/wlan/mac_filter_deny_ap1_5g", false, kMacList, kShared},
    {"/kzr-resource/resource/wlan/mac_filter_allow_ap1_5g", false, kMacList, kShared},
    // The router's first-start marker, written empty.
    {"/kzr-resource/resource/router/status_cover", false, check_empty, kShared},
    {"/kzr-resource/resource/router/port_fwding.conf", false,
     check_text<kzr_sec_port_fwding_file_valid>, kShared},
    {"/kzr-resource/resource/router/ip_filter.conf", false,
     check_text<kzr_sec_ip_filter_file_valid>, kShared},
    // No module of the device keeps port filter entries: its own backup has none to bring.
    {"/kzr-resource/resource/router/port_filter.conf", false, check_empty, kShared},
    {kUrlFilter, false, check_lines<kzr_sec_urlfilter_line_valid>, kShared},
    {"/kzr-resource/resource/your_file.txt", false, nullptr, kShared},
    {kUrlFilterAllow, false, check_empty, kShared, kUrlFilter},
};
static_assert(std::size(kBackupFiles) == 21);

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

// What a factory reset takes away: the database, the web pages' first-run state and the settings
// files. A removal that fails is logged; the start that follows the reset removes it again.
void remove_settings() {
  const auto remove = [](const char* path) {
    std::error_code ec;
    if (fs::remove_all(kzr_root_path(path), ec) == static_cast<std::uintmax_t>(-1))
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, %s not removed: %s", path, ec.message().c_str());
  };
  // Closed first, so no thread goes on writing into the removed file.
  kzr_db_close_sqlite();
  for (const char* p : {kDatabase, kUiState}) remove(p);
  // And again: a thread may have opened the old file in between.
  kzr_db_close_sqlite();
  for (const char* p : kResetFiles) remove(p);
}

// Backup, restore and reset share the working paths and the factory-data file; the system,
// diagnostic, update and start-up threads may call them.
std::mutex g_backup_lock;

// The settings sealed from a restore's or reset's first step: opened again on the way out unless
// the settings were replaced (or went).
struct seal_guard {
  bool replaced = false;
  seal_guard() { kzr_settings_seal(kzr_sys_settings_file); }
  seal_guard(const seal_guard&) = delete;
  seal_guard& operator=(const seal_guard&) = delete;
  ~seal_guard() { kzr_settings_seal_end(replaced); }
};

void put_u32_le(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; i++) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Removes a private working directory on every path out.
struct work_dir_guard {
  std::string path;
  ~work_dir_guard() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// The network choice of a restore or reset, marked for the next start (set) unless an earlier one
// left a mark for a choice the modem has not taken yet. The mark this one wrote goes again on a
// way out that changed no setting, until keep().
struct nw_mark_guard {
  bool drop = false;
  [[nodiscard]] int set() {
    if (kzr_nw_restore_marked()) return 0;
    if (kzr_nw_restore_mark() != 0) return -1;
    drop = true;
    return 0;
  }
  void keep() { drop = false; }
  ~nw_mark_guard() {
    if (drop) kzr_nw_restore_unmark();
  }
};

// Removes a working path of the backup, trying once more when a call fails: what it holds is a
// copy of the settings, secrets included, and must not stay. 0 once it is gone.
[[nodiscard]] int remove_work(const char* path) {
  std::error_code ec;
  for (int tries = 0; tries < 2; tries++) {
    fs::remove_all(kzr_root_path(path), ec);
    if (!ec) return 0;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, remove %s failed: %s.", path, ec.message().c_str());
  return -1;
}

// The listed entry a member path (below backup_dir/) belongs to; null for any other name.
const backup_entry* entry_of(std::string_view rel) {
  std::string_view base = rel.substr(0, rel.find('/'));
  for (const auto& e : kBackupFiles) {
    if (base == get_file_name(e.path)) return &e;
  }
  return nullptr;
}

// A member name's own parts: no empty part, no "." or "..", so it stays where it is unpacked.
[[nodiscard]] bool plain_parts(std::string_view rel) {
  while (true) {
    size_t slash = rel.find('/');
    std::string_view part = rel.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    rel.remove_prefix(slash + 1);
  }
}

// What the archive may hold below backup_dir/: the listed files by their base names, and the
// listed folders with plain files and folders inside, each parent folder listed before its
// members, so no unpacked name can lead anywhere else.
struct member_set {
  std::set<std::string> files, dirs;
};

[[nodiscard]] bool sort_member(std::string_view rel, bool dir, member_set* set) {
  const backup_entry* e = entry_of(rel);
  if (!e || !plain_parts(rel)) return false;
  bool nested = rel.find('/') != std::string_view::npos;
  if (nested ? !e->folder : e->folder != dir) return false;
  if (nested && !set->dirs.contains(std::string(rel.substr(0, rel.rfind('/'))))) return false;
  std::string name(rel);
  // A folder may be named twice; a file only once, so a second copy is refused before writing.
  if (set->files.contains(name) || (!dir && set->dirs.contains(name))) return false;
  (dir ? set->dirs : set->files).insert(name);
  return true;
}

// Calls ok for each line of the file (without its line feed); 0 when every call was true.
template <typename Ok>
[[nodiscard]] int each_line(const std::string& copy, Ok ok) {
  std::string text;
  if (!kzr_sys_read_bounded(copy, &text, kUnpackedMax)) return -1;
  std::string_view rest(text);
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A NUL would end the line early for a reader in C.
    if (line.find('\0') != std::string_view::npos || !ok(line)) return -1;
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return 0;
}

[[nodiscard]] int check_database(const std::string& copy, restore_ctx* ctx) {
  return kzr_sys_backup_check_database(copy, &ctx->lan_address);
}

template <line_check ok>
[[nodiscard]] int check_lines(const std::string& copy, restore_ctx*) {
  return each_line(copy, ok);
}

template <text_check ok>
[[nodiscard]] int check_text(const std::string& copy, restore_ctx*) {
  std::string text;
  if (!kzr_sys_read_bounded(copy, &text, kUnpackedMax)) return -1;
  return text.find('\0') == std::string::npos && ok(text) ? 0 : -1;
}

[[nodiscard]] int check_hosts(const std::string& copy, restore_ctx* ctx) {
  return each_line(copy, [ctx](std::string_view line) {
    return ctx->own_hosts.contains(line) || kzr_router_hosts_line_valid(line, ctx->lan_address);
  });
}

[[nodiscard]] int check_profiles(const std::string& copy, restore_ctx*) {
  return kzr_profile_user_folder_check(copy);
}

[[nodiscard]] int check_empty(const std::string& copy, restore_ctx*) {
  std::string text;
  return kzr_sys_read_bounded(copy, &text, 0) ? 0 : -1;
}

// Every member the archive brought passes its own check before anything on the device changes;
// the database goes first, as the host table is checked against its LAN address.
[[nodiscard]] int check_members(const std::string& top) {
  restore_ctx ctx;
  // A device without a readable host table has no lines of its own: each line is then checked.
  (void)each_line(kzr_root_path(kHosts), [&ctx](std::string_view line) {
    ctx.own_hosts.emplace(line);
    return true;
  });
  for (const auto& e : kBackupFiles) {
    std::string copy = top + "/" + get_file_name(e.path);
    if (!e.check || access(copy.c_str(), F_OK) != 0) continue;
    if (e.check(copy, &ctx) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, restore archive member %s refused.",
                  get_file_name(e.path));
      return -1;
    }
  }
  return 0;
}

[[nodiscard]] bool exists(const std::string& host_path) {
  return access(host_path.c_str(), F_OK) == 0;
}

// A file the factory reset removes is one the device runs without: no list entries yet.
[[nodiscard]] bool absent_is_a_state(const char* path) {
  return std::find(kResetFiles.begin(), kResetFiles.end(), std::string_view(path)) !=
         kResetFiles.end();
}

// Stages every listed member the unpacked archive below top holds. A member the archive lacks is
// left as it is on the device, unless it goes with one the archive brings, or it is a list the
// device runs without and the archive is a whole settings backup (it brings the database): the
// list was absent, so empty, when the backup was taken, and entries made since go.
[[nodiscard]] int stage_members(kzr_sys_restore_txn* txn, const std::string& top) {
  const bool whole = exists(top + "/" + get_file_name(kDatabase));
  for (const auto& e : kBackupFiles) {
    std::string copy = top + "/" + get_file_name(e.path);
    if (e.path == kDatabase || e.left_out) continue;
    if (exists(copy)) {
      if (txn->stage(e.path, copy, e.folder, e.mode) != 0) return -1;
    } else if ((e.goes_with && exists(top + "/" + get_file_name(e.goes_with))) ||
               (whole && absent_is_a_state(e.path))) {
      if (txn->stage_removal(e.path) != 0) return -1;
    }
  }
  return 0;
}

// From the recorded intent on: the database and every staged member in place, the intent removed.
[[nodiscard]] int swap_in(kzr_sys_restore_txn* txn, const std::string& top) {
  std::string db_copy = top + "/" + get_file_name(kDatabase);
  if (exists(db_copy) && txn->replace_database(db_copy) != 0) return -1;
  if (txn->swap_all() != 0) return -1;
  return txn->commit();
}

// Checks, stages and swaps in everything the file holds, or changes nothing.
[[nodiscard]] int restore_locked(const char* path) {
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
  std::string work = kzr_root_path(kRestoreWork);
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::create_directories(fs::path(work).parent_path(), ec);
  if (mkdir(work.c_str(), 0700) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, open path:%s failed.", kRestoreWork);
    return -1;
  }
  work_dir_guard guard{work};
  std::string top = work + "/" + kArchiveDir;
  if (kzr_sys_backup_unpack(archive, work) != 0 || check_members(top) != 0) return -1;
  archive = std::string();
  // Ended before the guard: a put-back still finds the database copy kept in the work folder.
  kzr_sys_restore_txn txn(work, true);
  if (strcmp(path, KZR_SYS_UPDATE_BACKUP_FILE) != 0 && txn.keep_mac() != 0) return -1;
  if (stage_members(&txn, top) != 0) return -1;
  kzr_sys_restore_step();
  // Before anything is swapped: a modem that refuses its data leaves the device as it was.
  if (kzr_sys_al_has_modem_data() && kzr_sys_al_set_modem_restore_data(&modem) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, set modem restore file failed.");
    return -1;
  }
  // The network choice is marked for the modem before the swap, so that a power cut or a modem
  // that refuses it later cannot leave the settings and the modem apart.
  nw_mark_guard mark;
  if (mark.set() != 0 || txn.begin() != 0 || swap_in(&txn, top) != 0) return -1;
  mark.keep();
  return 0;
}

}  // namespace

bool kzr_sys_settings_file(const char* path) {
  if (!path) return false;
  const std::string_view p(path);
  const auto covers = [p](std::string_view listed) {
    return p.starts_with(listed) && (p.size() == listed.size() || p[listed.size()] == '/');
  };
  for (const auto& e : kBackupFiles)
    if (covers(e.path)) return true;
  for (const char* listed : kResetFiles)
    if (covers(listed)) return true;
  return covers(kUiState);
}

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
  // What an earlier backup left would go into this one's archive.
  if (remove_work(kWorkDir) != 0 || remove_work(kArchive) != 0) return -1;
  std::error_code ec;
  fs::create_directories(work, ec);
  // Closed so that the copy is a complete database file; the next use opens it again.
  kzr_db_close_sqlite();
  // A listed path the device does not have is left out. One it has goes in whole or fails the
  // backup: a member cut short or left empty would, restored, lose what it held. A folder goes in
  // with its folders and plain files, links left out, within the bounds a restore takes.
  bool member_failed = false;
  for (const auto& e : kBackupFiles) {
    if (e.left_out) continue;
    std::string src = kzr_root_path(e.path), dst = work + "/" + get_file_name(e.path);
    int rc = 0;
    if (e.folder) {
      if (fs::is_directory(fs::symlink_status(src, ec)))
        rc = kzr_sys_copy_tree(src, dst, e.mode, true);
    } else if (fs::status(src, ec).type() != fs::file_type::not_found) {
      rc = kzr_sys_copy_file(src, dst, e.mode, KZR_SYS_TREE_BYTES_MAX);
    }
    if (rc != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, copy %s failed.", e.path);
      member_failed = true;
      break;
    }
  }
  // -C goes before the member: GNU tar ignores a -C that follows the last member.
  std::string cmd = "tar -czf " + kzr_shell_quote(archive) + " -C " +
                    kzr_shell_quote(kzr_root_path("/tmp")) + " " + kArchiveDir;
  int tar_rc = member_failed ? -1 : kzr_oem_system_run(cmd.c_str());
  const bool work_gone = remove_work(kWorkDir) == 0;
  std::string body;
  bool read_ok = tar_rc == 0 && kzr_sys_read_bounded(archive, &body, KZR_SYS_BACKUP_ARCHIVE_MAX);
  // A copy of the settings left behind fails the backup before the previous one is replaced.
  if (remove_work(kArchive) != 0 || !work_gone) return -1;
  if (!read_ok) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, open path:%s failed.", kArchive);
    return -1;
  }
  std::string file(KZR_SYS_BACKUP_MAGIC, KZR_SYS_BACKUP_MAGIC_LEN);
  put_u32_le(&file, static_cast<uint32_t>(body.size()));
  file += body;
  if (kzr_sys_al_has_modem_data()) {
    kzr_sys_modem_backup_data modem = {};
    // Refused before the previous backup is replaced: one without the modem's data is not whole.
    if (kzr_sys_al_get_modem_backup_data(&modem) != 0 || modem.length > sizeof modem.data) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, get modem bakcup file failed.");
      return -1;
    }
    file.append(reinterpret_cast<const char*>(modem.data), modem.length);
  }
  if (kzr_system_replace_file(dest, file.data(), file.size(), 0640) != 0 ||
      chmod(kzr_root_path(dest).c_str(), 0640) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, open dest path:%s failed.", dest);
    return -1;
  }
  return 0;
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
  std::vector<kzr_sys_archive_member> members;
  if (kzr_sys_archive_list(archive, kArchiveLimits, &members) != 0) return -1;
  const std::string dir_member = std::string(kArchiveDir) + "/";
  member_set set;
  for (const auto& m : members) {
    if (m.folder && m.name == kArchiveDir) continue;
    std::string_view rel(m.name);
    if (!rel.starts_with(dir_member) ||
        !sort_member(rel.substr(dir_member.size()), m.folder, &set)) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, restore archive holds %s.", m.name.c_str());
      return -1;
    }
  }
  // The top folder is made here: an archive need not name it before its members.
  if (mkdir((work_dir + "/" + kArchiveDir).c_str(), 0700) != 0) return -1;
  return kzr_sys_archive_extract(archive, kArchiveLimits, members, work_dir);
}

int kzr_sys_restore_process(const char* path) {
  if (!path) return -1;
  std::lock_guard<std::mutex> lock(g_backup_lock);
  seal_guard seal;
  int rc;
  try {
    rc = restore_locked(path);
  } catch (const std::bad_alloc&) {
    // Whatever was swapped in has been put back on the way out.
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, restore ran out of memory.");
    rc = -1;
  }
  kzr_db_close_sqlite();
  if (rc != 0) return -1;
  seal.replaced = true;
  // The restored network choice is applied now; one that cannot be read fails the restore.
  if (kzr_nw_restore_nw_status() != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, the restored network settings cannot be applied.");
    return -1;
  }
  return 0;
}

int kzr_sys_restore_recover() {
  std::lock_guard<std::mutex> lock(g_backup_lock);
  std::string work = kzr_root_path(kRestoreWork);
  std::error_code ec;
  int rc = 0;
  if (exists(work + "/" + KZR_SYS_RESTORE_INTENT)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "A restore was cut short; it is finished now.");
    kzr_sys_restore_txn txn(work, false);
    std::string top = work + "/" + kArchiveDir;
    rc = stage_members(&txn, top) == 0 && swap_in(&txn, top) == 0 ? 0 : -1;
    kzr_db_close_sqlite();
  }
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, the cut restore could not be finished; next start.");
    return -1;
  }
  // No intent: the swaps never began, and what was prepared goes. So does what a finished restore
  // could not remove on its way out (it answers success all the same: the settings are in): the
  // work folder and the database copy the settings library took its rows from.
  fs::remove_all(work, ec);
  fs::remove_all(kzr_root_path(kWorkDir), ec);
  for (const auto& e : kBackupFiles)
    fs::remove_all(kzr_root_path(e.path) + KZR_SYS_RESTORE_STAGED, ec);
  return 0;
}

int kzr_sys_reset_recover() {
  if (!kzr_sys_reset_pending()) return 0;
  std::lock_guard<std::mutex> lock(g_backup_lock);
  remove_settings();
  return 0;
}

int kzr_sys_reset_process() {
  std::lock_guard<std::mutex> lock(g_backup_lock);
  seal_guard seal;
  // The markers go first: from the reset's the next start finishes the reset, whatever removal
  // below fails, and from the network's it applies the factory choice (automatic) that the
  // network thread may not reach the modem with before the reboot. They and the URL filter are
  // the reset's writes: a disk that refuses any fails the reset before any setting is gone.
  nw_mark_guard mark;
  if (mark.set() != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, the network choice cannot be marked: no reset.");
    return -1;
  }
  if (kzr_sys_force_mode_mark() != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, the reset's marker cannot be written: no reset.");
    return -1;
  }
  if (kzr_system_write_file(kUrlFilter, kUrlFilterDefault) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, the URL filter list cannot be reset: no reset.");
    if (unlink(kzr_root_path(KZR_SYS_FORCE_MODE_FILE).c_str()) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, the reset's marker stays: the next start resets.");
    return -1;
  }
  mark.keep();
  (void)kzr_nw_set_auto();  // only posts the request to the network thread: no failure
  // From here on the settings go: no module may store its record over them before the reboot.
  seal.replaced = true;
  remove_settings();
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
