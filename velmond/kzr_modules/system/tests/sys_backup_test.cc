#include <dlfcn.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kzr_modules/router/kzr_router.h"
#include "kzr_modules/system/kzr_sys.h"
#include "kzr_modules/system/kzr_sys_api.h"
#include "kzr_modules/system/kzr_sys_backup.h"
#include "kzr_modules/system/kzr_sys_restore.h"
#include "sys_test_root.h"

// A failing disk for the unlinks of one folder: the next g_unlink_faults unlinks of a path below
// g_unlink_below (a host path) fail with EIO, every one while it is -1. Every other call of this
// test program passes through to the C library's.
std::string g_unlink_below;
std::atomic<int> g_unlink_faults{0};

extern "C" int unlinkat(int dir_fd, const char* path, int flags) {
  static const auto real =
      reinterpret_cast<int (*)(int, const char*, int)>(dlsym(RTLD_NEXT, "unlinkat"));
  if (g_unlink_faults.load() != 0) {
    std::string full = path;
    char dir[PATH_MAX] = {};
    if (path[0] != '/' && dir_fd != AT_FDCWD &&
        readlink(("/proc/self/fd/" + std::to_string(dir_fd)).c_str(), dir, sizeof dir - 1) > 0)
      full = std::string(dir) + "/" + path;
    if (full.starts_with(g_unlink_below + "/")) {
      int left = g_unlink_faults.load();
      if (left > 0) g_unlink_faults.compare_exchange_strong(left, left - 1);
      errno = EIO;
      return -1;
    }
  }
  return real(dir_fd, path, flags);
}

namespace {

namespace fs = std::filesystem;

constexpr const char* kConfigure = "/kzr-resource/resource/webrc/www/cfgbak/configure.bin";

std::string Le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; i++) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}

// Tar blocks written field by field, as GNU tar lays them out, so a case can set a field as no
// tar would.
std::string Octal(uint64_t v, size_t width) {
  std::string digits(width - 1, '0');
  for (size_t i = width - 1; i-- > 0 && v; v >>= 3) digits[i] = static_cast<char>('0' + (v & 7));
  return digits + '\0';
}

struct TarHeader {
  std::string name;
  char type = '0';
  std::string size = Octal(0, 12);
  // Bytes put at an offset after the common fields (a sparse header's map and real size).
  std::vector<std::pair<size_t, std::string>> extra = {};
};

std::string Block(const TarHeader& h) {
  std::string b(512, '\0');
  auto put = [&b](size_t at, const std::string& v) { b.replace(at, v.size(), v); };
  put(0, h.name.substr(0, 100));
  put(100, Octal(h.type == '5' ? 0755 : 0644, 8));
  put(108, Octal(0, 8));
  put(116, Octal(0, 8));
  put(124, h.size);
  put(136, Octal(1700000000, 12));
  b[156] = h.type;
  put(257, std::string("ustar  \0", 8));
  put(265, "root");
  put(297, "root");
  for (const auto& [at, v] : h.extra) put(at, v);
  put(148, "        ");
  unsigned sum = 0;
  for (unsigned char c : b) sum += c;
  put(148, Octal(sum, 7) + ' ');
  return b;
}

std::string Padded(std::string data) {
  data.resize((data.size() + 511) / 512 * 512, '\0');
  return data;
}

std::string Folder(const std::string& name) { return Block({name, '5'}); }

std::string Member(const std::string& name, const std::string& data) {
  return Block({name, '0', Octal(data.size(), 12)}) + Padded(data);
}

const std::string kTarEnd(1024, '\0');

// A pax record "<length><sep><key>=<value>\n", its length counting itself.
std::string PaxRecord(const std::string& sep, const std::string& kv) {
  std::string body = sep + kv + "\n";
  size_t len = body.size() + 1;
  while (std::to_string(len).size() + body.size() != len) len++;
  return std::to_string(len) + body;
}

// A GNU sparse member of 1 GiB holding one block of data at its end.
std::string SparseGiB(const std::string& name) {
  const uint64_t gib = 1ull << 30;
  return Block({name,
                'S',
                Octal(512, 12),
                {{386, Octal(gib - 512, 12)}, {398, Octal(512, 12)}, {483, Octal(gib, 12)}}}) +
         Padded("x");
}

class SysBackup : public SysRoot {
 protected:
  void SetUp() override {
    SysRoot::SetUp();
    ASSERT_EQ(kzr_db_open(), 0);
    fs::create_directories(kzr_root_path("/kzr-resource/resource/webrc/www/cfgbak"));
  }
  // A gzip tar made by the real tar in a scratch directory: `prepare` runs there first.
  std::string Archive(const std::string& prepare, const std::string& members,
                      const std::string& options = "") {
    std::string dir = root_ + "/scratch";
    fs::remove_all(dir);
    fs::create_directories(dir);
    EXPECT_EQ(Shell("cd '" + dir + "' && " + prepare), 0) << prepare;
    EXPECT_EQ(Shell("tar -czf '" + dir + "/a.tgz' " + options + " -C '" + dir + "' " + members), 0);
    return ReadHost(dir + "/a.tgz");
  }
  static std::string ReadHost(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::string File(const std::string& archive, const std::string& trailer = "") {
    return std::string(KZR_SYS_BACKUP_MAGIC) + Le32(static_cast<uint32_t>(archive.size())) +
           archive + trailer;
  }
  // The working database, as the daemon's backup takes it, with the statements run on the copy.
  std::string DbArchive(const std::string& sql) {
    kzr_db_close_sqlite();
    std::string dir = root_ + "/dbscratch";
    fs::remove_all(dir);
    fs::create_directories(dir + "/backup_dir");
    fs::copy_file(kzr_root_path("/kzr-resource/resource/sqlite3/user_info.db3"),
                  dir + "/backup_dir/user_info.db3");
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((dir + "/backup_dir/user_info.db3").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
    EXPECT_EQ(Shell("tar -czf '" + dir + "/a.tgz' -C '" + dir + "' backup_dir"), 0);
    std::string archive = ReadHost(dir + "/a.tgz");
    fs::remove_all(dir);
    return archive;
  }
  // Working files of a restore, here or beside a listed path.
  static bool LeftOvers() {
    if (fs::exists(kzr_root_path("/kzr-resource/resource/restore_work"))) return true;
    for (const auto& e : fs::directory_iterator(kzr_root_path("/tmp"))) {
      std::string name = e.path().filename();
      if (name.starts_with("restore_") || name.starts_with("backup")) return true;
    }
    for (const auto& e : fs::recursive_directory_iterator(kzr_root_path("/"))) {
      if (e.path().extension() == ".restore") return true;
    }
    return false;
  }
  // Bytes compressed by the real gzip.
  std::string Gzip(const std::string& bytes) {
    std::string plain = root_ + "/plain";
    {
      std::ofstream out(plain, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    EXPECT_EQ(Shell("gzip -n -1 -f '" + plain + "'"), 0);
    std::string gz = ReadHost(plain + ".gz");
    fs::remove(plain + ".gz");
    return gz;
  }
  static long PeakKiB() {
    struct rusage ru = {};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
  }
};

TEST_F(SysBackup, FileHoldsTheHeadAndAnArchiveOfTheDatabase) {
  ASSERT_EQ(kzr_sys_backup_process(kConfigure), 0);
  std::string file = Slurp(kConfigure);
  ASSERT_GT(file.size(), 28u);
  EXPECT_EQ(file.substr(0, 24), "VELORAN BACKUP FILE HEAD");
  EXPECT_EQ(file.substr(24, 4), Le32(static_cast<uint32_t>(file.size() - 28)));
  struct stat st;
  ASSERT_EQ(stat(kzr_root_path(kConfigure).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  Write("/scratch.tgz", file.substr(28));
  std::string list = root_ + "/list";
  ASSERT_EQ(Shell("tar -tzf '" + root_ + "/scratch.tgz' > '" + list + "'"), 0);
  EXPECT_EQ(ReadHost(list), "backup_dir/\nbackup_dir/user_info.db3\n");
  EXPECT_FALSE(LeftOvers());
}

// A listed file the device has but cannot read whole fails the backup, whatever the reason: the
// backup file it would replace stays as it was, and restoring that one brings the list back.
TEST_F(SysBackup, AMemberThatCannotBeReadWholeFailsTheBackupAndKeepsThePreviousOne) {
  constexpr const char* kIpFilter = "/kzr-resource/resource/router/ip_filter.conf";
  const std::string filters =
      "LAN IP             LAN Port    WAN IP             WAN Port   Protocol   Status\n"
      "192.168.0.10 80 10.0.0.1 443 6 1\n192.168.0.11 80 10.0.0.1 443 6 1\n";
  // The restore holds the list to the router's maximum, which its start would have loaded.
  kzr_oem_router_get_router_info_cache()->ip_filter.max_num = 10;
  const struct {
    const char* what;
    std::function<void(const std::string& host)> spoil;
  } cases[] = {
      // Measured empty, and every read fails with EIO: the test process's own memory at 0.
      {"every read fails",
       [](const std::string& host) { fs::create_symlink("/proc/self/mem", host); }},
      {"a folder in its place", [](const std::string& host) { fs::create_directory(host); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string host = kzr_root_path(kIpFilter);
    fs::remove_all(host);
    Put(kIpFilter, filters);
    ASSERT_EQ(kzr_sys_backup_process(kConfigure), 0);
    const std::string previous = Slurp(kConfigure);
    fs::remove_all(host);
    c.spoil(host);
    EXPECT_EQ(kzr_sys_backup_process(kConfigure), -1);
    EXPECT_EQ(Slurp(kConfigure), previous);
    EXPECT_FALSE(LeftOvers());
    fs::remove_all(host);
    ASSERT_EQ(kzr_sys_restore_process(kConfigure), 0);
    EXPECT_EQ(Slurp(kIpFilter), filters);
  }
}

// The backup's working copies hold every setting in clear. A removal that fails once is tried
// again; one that keeps failing fails the backup, which leaves the previous file as it was, and
// the next backup clears what was left.
TEST_F(SysBackup, AWorkingCopyThatCannotBeRemovedIsTriedAgainOrFailsTheBackup) {
  g_unlink_below = kzr_root_path("/tmp/backup_dir");
  ASSERT_EQ(kzr_sys_backup_process(kConfigure), 0);
  const struct {
    const char* what;
    int faults;
    int answer;
  } cases[] = {
      {"one unlink fails", 1, 0},
      {"every unlink fails", -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string previous = Slurp(kConfigure);
    SetText("system_config", "dev_name", c.what);
    g_unlink_faults.store(c.faults);
    int rc = 0;
    std::string log = Logged([&rc] { rc = kzr_sys_backup_process(kConfigure); });
    const bool cleared = !LeftOvers();
    g_unlink_faults.store(0);
    EXPECT_EQ(rc, c.answer);
    if (c.answer == 0) {
      EXPECT_TRUE(cleared);
      EXPECT_TRUE(Slurp(kConfigure) != previous) << "the backup file was not replaced";
    } else {
      EXPECT_TRUE(Slurp(kConfigure) == previous) << "the previous backup file was replaced";
      EXPECT_NE(log.find("/tmp/backup_dir failed"), std::string::npos) << log;
      // The next backup clears what this one could not.
      ASSERT_EQ(kzr_sys_backup_process(kConfigure), 0);
      EXPECT_FALSE(LeftOvers());
    }
  }
}

TEST_F(SysBackup, RestoreBringsSettingsAndFilesBackAndKeepsThisDevicesMac) {
  SetText("system_config", "dev_name", "before");
  SetText("wifi_info", "MacAddress", "00:11:22:33:44:55");
  Put("/etc/hosts", "127.0.0.1 saved\n");
  ASSERT_EQ(kzr_sys_backup_process(kConfigure), 0);
  fs::create_directories(kzr_root_path("/cache/backup_conf"));
  fs::copy_file(kzr_root_path(kConfigure), kzr_root_path(KZR_SYS_UPDATE_BACKUP_FILE));

  SetText("system_config", "dev_name", "after");
  SetText("wifi_info", "MacAddress", "66:77:88:99:aa:bb");
  Put("/etc/hosts", "127.0.0.1 changed\n");
  Put("/kzr-resource/resource/router/port_filter.conf", "not in the backup\n");
  ASSERT_EQ(kzr_sys_restore_process(kConfigure), 0);
  kzr_sys_config_data cfg = {};
  ASSERT_EQ(kzr_settings_load(&kzr_sys_config_table, &cfg, -1), 0);
  EXPECT_STREQ(cfg.dev_name, "before");
  EXPECT_EQ(Text("wifi_info", "MacAddress"), "66:77:88:99:aa:bb");
  EXPECT_EQ(Slurp("/etc/hosts"), "127.0.0.1 saved\n");
  // The list had no file at the backup, so none of it comes back: the entries made since go.
  EXPECT_FALSE(fs::exists(kzr_root_path("/kzr-resource/resource/router/port_filter.conf")));
  EXPECT_FALSE(LeftOvers());

  // The update backup is this device's own: its address comes back too.
  ASSERT_EQ(kzr_sys_restore_process(KZR_SYS_UPDATE_BACKUP_FILE), 0);
  EXPECT_EQ(Text("wifi_info", "MacAddress"), "00:11:22:33:44:55");
}

TEST_F(SysBackup, RestoreChangesNothingUnlessTheWholeFileChecksOut) {
  const std::string db = "mkdir backup_dir && cp '" +
                         kzr_root_path("/kzr-resource/resource/sqlite3/user_info.db3") +
                         "' backup_dir/ && ";
  const std::string good =
      Archive("mkdir backup_dir && echo 127.0.0.1 restored > backup_dir/hosts", "backup_dir");
  struct Case {
    const char* what;
    std::function<std::string()> file;
  } cases[] = {
      {"wrong magic",
       [&] {
         std::string f = File(good);
         f[0] = 'X';
         return f;
       }},
      {"shorter than its length", [&] { return File(good).substr(0, 28 + good.size() - 1); }},
      {"length of zero", [&] { return std::string(KZR_SYS_BACKUP_MAGIC) + Le32(0); }},
      {"length above 16 MiB",
       [&] { return std::string(KZR_SYS_BACKUP_MAGIC) + Le32((16u << 20) + 1) + good; }},
      {"no length", [&] { return std::string(KZR_SYS_BACKUP_MAGIC) + "ab"; }},
      {"not an archive", [&] { return File(std::string(300, 'z')); }},
      {"symbolic link",
       [&] { return File(Archive(db + "ln -s /etc/passwd backup_dir/hosts", "backup_dir")); }},
      {"hard link",
       [&] {
         return File(Archive(db + "echo x > backup_dir/ip_filter.conf && "
                                  "ln backup_dir/ip_filter.conf backup_dir/hosts",
                             "backup_dir"));
       }},
      {"steps up",
       [&] {
         return File(Archive(db + "echo evil > backup_dir/hosts", "backup_dir",
                             "--transform=s,backup_dir/hosts,backup_dir/../hosts,"));
       }},
      {"absolute name",
       [&] {
         return File(Archive(db + "echo evil > backup_dir/hosts", "backup_dir",
                             "-P --transform=s,^backup_dir/hosts,/tmp/hosts,"));
       }},
      {"unknown name",
       [&] { return File(Archive(db + "echo evil > backup_dir/shadow", "backup_dir")); }},
      {"nested",
       [&] {
         return File(
             Archive(db + "mkdir backup_dir/etc && echo e > backup_dir/etc/hosts", "backup_dir"));
       }},
      {"directory under a file's name",
       [&] { return File(Archive(db + "mkdir backup_dir/hosts", "backup_dir")); }},
      {"another top directory",
       [&] { return File(Archive("mkdir other && echo evil > other/hosts", "other")); }},
      {"database member that is no database",
       [&] {
         return File(
             Archive("mkdir backup_dir && echo evil > backup_dir/hosts && "
                     "head -c 4096 /dev/urandom > backup_dir/user_info.db3",
                     "backup_dir"));
       }},
      {"damaged database member",
       [&] {
         return File(Archive(db + "echo evil > backup_dir/hosts && "
                                  "head -c 4096 /dev/zero | tr '\\0' X | dd "
                                  "of=backup_dir/user_info.db3 bs=4096 seek=1 conv=notrunc "
                                  "2>/dev/null",
                             "backup_dir"));
       }},
      {"empty database member",
       [&] {
         return File(
             Archive("mkdir backup_dir && echo evil > backup_dir/hosts && "
                     ": > backup_dir/user_info.db3",
                     "backup_dir"));
       }},
      {"link inside a folder",
       [&] {
         return File(Archive(db + "mkdir backup_dir/create && ln -s /etc backup_dir/create/p",
                             "backup_dir"));
       }},
      {"folder steps up",
       [&] {
         return File(Archive(db + "mkdir backup_dir/create && echo e > backup_dir/create/hosts",
                             "backup_dir", "--transform=s,create/hosts,create/../../hosts,"));
       }},
      {"folder member without its folder",
       [&] {
         return File(Archive(db + "mkdir backup_dir/create && echo e > backup_dir/create/p",
                             "backup_dir/user_info.db3 backup_dir/create/p"));
       }},
      {"file under a folder's name",
       [&] { return File(Archive(db + "echo e > backup_dir/create", "backup_dir")); }},
  };
  SetText("system_config", "dev_name", "device");
  Put("/etc/hosts", "device hosts\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write(kConfigure, c.file());
    EXPECT_EQ(kzr_sys_restore_process(kConfigure), -1);
    EXPECT_EQ(Slurp("/etc/hosts"), "device hosts\n");
    EXPECT_EQ(Text("system_config", "dev_name"), "device");
    EXPECT_FALSE(Exists("/tmp/hosts"));
    EXPECT_FALSE(LeftOvers());
  }
  // The same archive with a plain file goes through.
  Write(kConfigure, File(good));
  EXPECT_EQ(kzr_sys_restore_process(kConfigure), 0);
  EXPECT_EQ(Slurp("/etc/hosts"), "127.0.0.1 restored\n");
}

// Files other programs read as configuration come back only in the forms the daemon writes them.
TEST_F(SysBackup, RestoreRefusesConfigurationLinesTheDaemonNeverWrites) {
  const std::string db = "mkdir backup_dir && cp '" +
                         kzr_root_path("/kzr-resource/resource/sqlite3/user_info.db3") +
                         "' backup_dir/ && ";
  const std::string hostapd =
      "interface=wlan0\nssid=Home Net\nwpa=2\nwpa_passphrase=secret-pass\nchannel=6\n"
      "#auth_algs=3\n";
  struct Case {
    const char* member;
    std::string text;
    bool taken;
  } cases[] = {
      {"url_filter.conf", "#address=/example.com/127.0.0.1\naddress=/ads.example/127.0.0.1\n",
       true},
      {"url_filter.conf", "address=/ads.example/127.0.0.1\ndhcp-script=/tmp/evil.sh\n", false},
      {"url_filter.conf", "conf-dir=/tmp\n", false},
      {"url_filter.conf", "address=/ads.example/6.6.6.6\n", false},
      {"url_filter.conf", "address=/a b/127.0.0.1\n", false},
      {"url_filter.conf", "address=/ads.example/127.0.0.1\r\n", false},
      {"hostapd.conf", hostapd, true},
      {"hostapd.conf", hostapd + "ctrl_interface_group=0\n", false},
      {"hostapd.conf", hostapd + "wpa_passphrase=short\n", false},
      {"hostapd.conf", hostapd + "accept_mac_file=/etc/shadow\n", false},
      {"hostapd.conf", hostapd + "ssid=a\001b\n", false},
      {"hosts", "127.0.0.1 localhost\n::1\tlocalhost ip6-localhost\n# comment\n\n", true},
      {"hosts", "127.0.0.1 localhost\n6.6.6.6 update.example\n", false},
      {"hosts", "127.0.0.1 bad_name!\n", false},
      {"hosts", "127.0.0.1\n", false},
      {"mac_filter_allow_ap0", "00:11:22:33:44:55\naa:bb:cc:dd:ee:ff laptop\n", true},
      {"mac_filter_deny_ap1_5g", "00:11:22:33:44:55 two words\n", false},
      {"mac_filter_deny_ap0", "not-a-mac\n", false},
      {"mac_filter_allow_ap1", std::string("00:11:22:33:44:55\0x\n", 20), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.member) + ": " + c.text);
    const std::string device = c.member == std::string("hosts")          ? "/etc/hosts"
                               : c.member == std::string("hostapd.conf") ? "/etc/hostapd.conf"
                               : std::string(c.member).starts_with("mac_")
                                   ? "/kzr-resource/resource/wlan/" + std::string(c.member)
                                   : "/kzr-resource/resource/router/" + std::string(c.member);
    Put(device, "device's own\n");
    SetText("system_config", "dev_name", "device");
    Put("/scratch.txt", c.text);
    Write(kConfigure,
          File(Archive(db + "cp '" + kzr_root_path("/scratch.txt") + "' backup_dir/" + c.member,
                       "backup_dir")));
    SetText("system_config", "dev_name", "changed after the backup");
    EXPECT_EQ(kzr_sys_restore_process(kConfigure), c.taken ? 0 : -1);
    EXPECT_EQ(Slurp(device), c.taken ? c.text : "device's own\n");
    EXPECT_EQ(Text("system_config", "dev_name"), c.taken ? "device" : "changed after the backup");
    EXPECT_FALSE(LeftOvers());
  }
}

// The router's first-start marker and the SD-sharing mode file come back only as their writers
// leave them; the modem's mobile-AP configuration, whose form is not the daemon's, is left out of
// the backup and left alone by the restore of a backup that holds it.
TEST_F(SysBackup, EveryMemberIsHeldToTheFormItsWriterGivesIt) {
  const std::string db = "mkdir backup_dir && cp '" +
                         kzr_root_path("/kzr-resource/resource/sqlite3/user_info.db3") +
                         "' backup_dir/ && ";
  constexpr const char* kCover = "/kzr-resource/resource/router/status_cover";
  constexpr const char* kSdMode = "/usr/local/samba/lib/sd_back.conf";
  constexpr const char* kMobileAp = "/etc/mobileap_cfg.xml";
  struct Case {
    const char* device;
    std::string text;
    int rc;
    bool taken;
  } cases[] = {
      {kCover, "", 0, true},     {kCover, "x", -1, false},
      {kSdMode, "0\n", 0, true}, {kSdMode, "1\n", 0, true},
      {kSdMode, "2\n", 0, true}, {kSdMode, "7\n", -1, false},
      {kSdMode, "1", -1, false}, {kSdMode, "1\n0\n", -1, false},
      {kSdMode, "", -1, false},  {kMobileAp, "<planted/>\n", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.device) + ": " + c.text);
    Put(c.device, "device's own\n");
    SetText("system_config", "dev_name", "device");
    Put("/scratch.txt", c.text);
    Write(kConfigure, File(Archive(db + "cp '" + kzr_root_path("/scratch.txt") + "' backup_dir/" +
                                       get_file_name(c.device),
                                   "backup_dir")));
    SetText("system_config", "dev_name", "changed after the backup");
    EXPECT_EQ(kzr_sys_restore_process(kConfigure), c.rc);
    EXPECT_EQ(Slurp(c.device), c.taken ? c.text : "device's own\n");
    EXPECT_EQ(Text("system_config", "dev_name"), c.rc == 0 ? "device" : "changed after the backup");
    EXPECT_FALSE(LeftOvers());
  }
  // The device's own backup holds the two it checks, and not the mobile-AP configuration.
  Put(kCover, "");
  Put(kSdMode, "1\n");
  ASSERT_EQ(kzr_sys_backup_process(kConfigure), 0);
  Write("/scratch.tgz", Slurp(kConfigure).substr(28));
  const std::string list = root_ + "/list";
  ASSERT_EQ(Shell("tar -tzf '" + root_ + "/scratch.tgz' | sort > '" + list + "'"), 0);
  const std::string members = ReadHost(list);
  EXPECT_NE(members.find("backup_dir/status_cover\n"), std::string::npos) << members;
  EXPECT_NE(members.find("backup_dir/sd_back.conf\n"), std::string::npos) << members;
  EXPECT_EQ(members.find("mobileap_cfg.xml"), std::string::npos) << members;
  Put(kSdMode, "0\n");
  ASSERT_EQ(kzr_sys_restore_process(kConfigure), 0);
  EXPECT_EQ(Slurp(kSdMode), "1\n");
  EXPECT_EQ(Slurp(kMobileAp), "device's own\n");
}

TEST_F(SysBackup, UserProfilesFolderIsBackedUpAndReplacedWhole) {
  constexpr const char* kCreate = "/kzr-resource/resource/profile/create";
  const std::string create = kCreate;
  Put(create + "/imsi", "262011234567890");
  chmod(kzr_root_path(create + "/imsi").c_str(), 0644);  // as an older daemon left it
  Put(create + "/Work", "name:Work\napn:work.apn\n");
  Put(create + "/Home", "name:Home\napn:home.apn\n");
  fs::create_symlink("/etc/passwd", kzr_root_path(create + "/passwd"));
  ASSERT_EQ(kzr_sys_backup_process(kConfigure), 0);
  Write("/scratch.tgz", Slurp(kConfigure).substr(28));
  std::string list = root_ + "/list";
  ASSERT_EQ(Shell("tar -tzf '" + root_ + "/scratch.tgz' | sort > '" + list + "'"), 0);
  EXPECT_EQ(ReadHost(list),
            "backup_dir/\nbackup_dir/create/\nbackup_dir/create/Home\n"
            "backup_dir/create/Work\nbackup_dir/create/imsi\nbackup_dir/user_info.db3\n");

  fs::remove_all(kzr_root_path(kCreate));  // as a factory reset leaves it
  ASSERT_EQ(kzr_sys_restore_process(kConfigure), 0);
  EXPECT_EQ(Slurp(create + "/Work"), "name:Work\napn:work.apn\n");
  EXPECT_EQ(Slurp(create + "/Home"), "name:Home\napn:home.apn\n");
  EXPECT_EQ(Slurp(create + "/imsi"), "262011234567890");
  // Restored files get the modes the daemon writes them with, not the archive's.
  struct stat st;
  ASSERT_EQ(stat(kzr_root_path(create + "/imsi").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(kzr_root_path(kCreate).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // A profile made after the backup goes with the folder it is in.
  Put(create + "/Later", "name:Later\n");
  ASSERT_EQ(kzr_sys_restore_process(kConfigure), 0);
  EXPECT_FALSE(Exists(create + "/Later"));
  EXPECT_TRUE(Exists(create + "/Work"));
  EXPECT_FALSE(LeftOvers());
  EXPECT_FALSE(Exists(create + ".restore"));
}

// A member's header may declare any size in a few bytes: what an archive unpacks to is bounded
// from its headers before anything is extracted, and a sparse member is refused in every format.
TEST_F(SysBackup, RestoreRefusesSparseMembersBeforeUnpackingThem) {
  const std::string db = "mkdir backup_dir && cp '" +
                         kzr_root_path("/kzr-resource/resource/sqlite3/user_info.db3") +
                         "' backup_dir/ && ";
  struct Case {
    const char* what;
    const char* prepare;
    const char* options;
  } cases[] = {
      {"GNU sparse host table of 1 GiB", "truncate -s 1G backup_dir/hosts", "-S"},
      {"GNU sparse profile of 1 GiB",
       "mkdir backup_dir/create && truncate -s 1G backup_dir/create/big", "-S"},
      {"pax sparse 0.0", "truncate -s 1G backup_dir/hosts", "-S --format=pax --sparse-version=0.0"},
      {"pax sparse 0.1", "truncate -s 1G backup_dir/hosts", "-S --format=pax --sparse-version=0.1"},
      {"pax sparse 1.0 profile", "mkdir backup_dir/create && truncate -s 1G backup_dir/create/big",
       "-S --format=pax --sparse-version=1.0"},
  };
  Put("/etc/hosts", "device hosts\n");
  SetText("system_config", "dev_name", "device");
  const long peak = PeakKiB();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write(kConfigure, File(Archive(db + c.prepare, "backup_dir", c.options)));
    EXPECT_EQ(kzr_sys_restore_process(kConfigure), -1);
    EXPECT_EQ(Slurp("/etc/hosts"), "device hosts\n");
    EXPECT_FALSE(Exists("/kzr-resource/resource/profile/create/big"));
    EXPECT_EQ(Text("system_config", "dev_name"), "device");
    EXPECT_FALSE(LeftOvers());
  }
  // Nothing of the declared gigabyte was read.
  EXPECT_LT(PeakKiB() - peak, 64 * 1024);
}

// Archives made block by block as an attacker would: whichever way a reader takes their odd fields,
// they are refused from their headers alone, before one byte is written, and quickly.
TEST_F(SysBackup, RestoreRefusesCraftedArchivesBeforeWritingAByte) {
  const uint64_t gib = 1ull << 30;
  std::string deep = "mkdir -p backup_dir/create";
  for (int i = 0; i < 120; i++) deep += "/d";
  const std::string pax_sep = "  ";
  std::string sparse_pax;
  for (const char* kv : {"GNU.sparse.major=1", "GNU.sparse.minor=0",
                         "GNU.sparse.name=backup_dir/hosts", "GNU.sparse.realsize=1073741824"})
    sparse_pax += PaxRecord(pax_sep, kv);
  struct Case {
    const char* what;
    std::function<std::string()> archive;
  } cases[] = {
      {"size field starting with a NUL",
       [&] {
         return Gzip(Folder("backup_dir/") +
                     Block({"backup_dir/hosts", '0', std::string(1, '\0') + "10000000000"}) +
                     SparseGiB("backup_dir/ip_filter.conf") + kTarEnd);
       }},
      {"pax record with two blanks after its length",
       [&] {
         return Gzip(Folder("backup_dir/") +
                     Block({"backup_dir/PaxHeaders/hosts", 'x', Octal(sparse_pax.size(), 12)}) +
                     Padded(sparse_pax) +
                     Member("backup_dir/GNUSparseFile.0/hosts",
                            "1\n" + std::to_string(gib - 512) + "\n512\n") +
                     kTarEnd);
       }},
      {"folder member with data",
       [&] {
         return Gzip(Folder("backup_dir/") + Block({"backup_dir/create/", '5', Octal(1024, 12)}) +
                     SparseGiB("backup_dir/create/big") + kTarEnd);
       }},
      {"GNU sparse member",
       [&] { return Gzip(Folder("backup_dir/") + SparseGiB("backup_dir/hosts") + kTarEnd); }},
      {"16 members of 64 MiB",
       [&] {
         // gzip members one after another are one stream: 1 GiB of zeros in about 1 MiB.
         std::string zeros = Gzip(std::string(64u << 20, '\0'));
         std::string gz = Gzip(Folder("backup_dir/") + Folder("backup_dir/create/"));
         for (int i = 0; i < 16; i++)
           gz +=
               Gzip(Block({"backup_dir/create/f" + std::to_string(i), '0', Octal(64u << 20, 12)})) +
               zeros;
         return gz + Gzip(kTarEnd);
       }},
      {"120 nested folders",
       [&] { return Archive(deep + " && echo x > backup_dir/create/f", "backup_dir"); }},
      {"folders nested past the bound",
       [&] {
         std::string tar = Folder("backup_dir/"), at = "backup_dir/create/";
         for (unsigned i = 0; i <= KZR_SYS_TREE_DEPTH_MAX; i++, at += "d/") tar += Folder(at);
         return Gzip(tar + Member(at + "f", "x\n") + kTarEnd);
       }},
      {"GNU long name",
       [&] {
         return Gzip(Folder("backup_dir/") + Block({"././@LongLink", 'L', Octal(17, 12)}) +
                     Padded("backup_dir/hosts") + Member("backup_dir/other", "x\n") + kTarEnd);
       }},
      {"absolute member",
       [&] { return Gzip(Folder("backup_dir/") + Member("/tmp/hosts", "x\n") + kTarEnd); }},
      {"uncompressed",
       [&] { return Folder("backup_dir/") + Member("backup_dir/hosts", "x\n") + kTarEnd; }},
  };
  Put("/etc/hosts", "device hosts\n");
  SetText("system_config", "dev_name", "device");
  const std::string work = root_ + "/unpack";
  const long peak = PeakKiB();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string archive = c.archive();
    fs::remove_all(work);
    fs::create_directories(work);
    EXPECT_EQ(kzr_sys_backup_unpack(archive, work), -1);
    EXPECT_TRUE(fs::is_empty(work));
    Write(kConfigure, File(archive));
    EXPECT_EQ(kzr_sys_restore_process(kConfigure), -1);
    EXPECT_EQ(Slurp("/etc/hosts"), "device hosts\n");
    EXPECT_FALSE(Exists("/kzr-resource/resource/profile/create"));
    EXPECT_EQ(Text("system_config", "dev_name"), "device");
    EXPECT_FALSE(LeftOvers());
  }
  EXPECT_LT(PeakKiB() - peak, 256 * 1024);
  // The same blocks in the plain form restore: the refusals above are the odd fields'.
  Write(kConfigure, File(Gzip(Folder("backup_dir/") +
                              Member("backup_dir/hosts", "127.0.0.1 crafted\n") + kTarEnd)));
  EXPECT_EQ(kzr_sys_restore_process(kConfigure), 0);
  EXPECT_EQ(Slurp("/etc/hosts"), "127.0.0.1 crafted\n");
}

// A listed folder is copied without recursion, within a depth, an entry count and a byte count,
// both into a backup and out of a restore.
TEST_F(SysBackup, FolderCopiesStayWithinTheirBounds) {
  const std::string src = root_ + "/tree", dst = root_ + "/copy";
  // Folders d/d/… depth deep, with a file f at every level.
  auto nest = [&](unsigned depth) {
    std::string at = src;
    for (unsigned i = 0; i <= depth; i++, at += "/d") {
      fs::create_directories(at);
      std::ofstream(at + "/f") << "leaf";
    }
  };
  struct Case {
    const char* what;
    std::function<void()> make;
    bool skip_links, copied;
  } cases[] = {
      {"as deep as allowed", [&] { nest(KZR_SYS_TREE_DEPTH_MAX); }, false, true},
      {"one folder deeper", [&] { nest(KZR_SYS_TREE_DEPTH_MAX + 1); }, false, false},
      {"a thousand folders deep", [&] { nest(1000); }, false, false},
      {"sparse file over the byte bound",
       [&] {
         nest(0);
         fs::resize_file(src + "/f", KZR_SYS_TREE_BYTES_MAX + 1);
       },
       false, false},
      {"files over the byte bound together",
       [&] {
         nest(1);
         fs::resize_file(src + "/f", KZR_SYS_TREE_BYTES_MAX / 2 + 1);
         fs::resize_file(src + "/d/f", KZR_SYS_TREE_BYTES_MAX / 2 + 1);
       },
       false, false},
      {"more entries than allowed",
       [&] {
         nest(0);
         for (unsigned i = 0; i < KZR_SYS_TREE_ENTRIES_MAX; i++)
           std::ofstream(src + "/e" + std::to_string(i));
       },
       false, false},
      {"link left out of a backup",
       [&] {
         nest(1);
         fs::create_directory_symlink("/", src + "/up");
       },
       true, true},
      {"link refused from a restore",
       [&] {
         nest(1);
         fs::create_directory_symlink("/", src + "/up");
       },
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(src);
    fs::remove_all(dst);
    c.make();
    EXPECT_EQ(kzr_sys_copy_tree(src, dst, 0600, c.skip_links), c.copied ? 0 : -1);
    if (!c.copied) continue;
    EXPECT_EQ(ReadHost(dst + "/d/f").substr(0, 4), "leaf");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dst + "/up")));
    struct stat st;
    ASSERT_EQ(stat((dst + "/d/f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  fs::remove_all(src);
  fs::remove_all(dst);

  // A profile folder past the bounds fails the backup instead of leaving part of it out.
  std::string at = kzr_root_path("/kzr-resource/resource/profile/create");
  for (int i = 0; i < 120; i++) at += "/d";
  fs::create_directories(at);
  EXPECT_EQ(kzr_sys_backup_process(kConfigure), -1);
  EXPECT_FALSE(LeftOvers());
  fs::remove_all(kzr_root_path("/kzr-resource/resource/profile/create"));
  EXPECT_EQ(kzr_sys_backup_process(kConfigure), 0);
}

// A restored database is one the settings library made, with values its setters take: anything
// else in it would outlive the restore (a trigger rewrites every later save) or reach a command.
TEST_F(SysBackup, RestoreTakesOnlyTheDaemonsOwnKindOfDatabase) {
  struct Case {
    const char* what;
    const char* sql;
    bool taken;
  } cases[] = {
      {"a setting changed", "SELECT 1", true},
      {"trigger",
       "CREATE TRIGGER t AFTER UPDATE ON wifi_info BEGIN UPDATE wifi_info SET "
       "\"2GWPAKey\"='attacker123'; END",
       false},
      {"view in place of a table", "DROP TABLE sms_config; CREATE VIEW sms_config AS SELECT 1 AS x",
       false},
      {"index", "CREATE INDEX i ON wifi_info (\"2GSSID\")", false},
      {"table of its own", "CREATE TABLE extra (x)", false},
      {"column of its own", "ALTER TABLE system_config ADD COLUMN extra TEXT", false},
      {"text with a line break",
       "UPDATE time_config SET ntp_servers = '0.pool.ntp.org' || char(10) || 'forged'", false},
      {"WPA key the setter refuses", "UPDATE wifi_info SET \"2GWPAKey\" = 'short'", false},
      {"WEP key the setter refuses", "UPDATE wifi_info SET \"5GWEPKey\" = 'zzzzzzzzzz'", false},
      {"LAN address the setter refuses", "UPDATE router_info SET DHCPGateway = '192.168.1.001'",
       false},
      {"text in a number column", "UPDATE wifi_info SET \"2GSecurityMode\" = 'three'", false},
      {"security mode no setter stores", "UPDATE wifi_info SET \"2GSecurityMode\" = 77", false},
      {"security mode missing", "UPDATE wifi_info SET \"2GSecurityMode\" = NULL", false},
      {"security mode past 32 bits", "UPDATE wifi_info SET \"5GSecurityMode\" = 4294967299", false},
      {"open AP", "UPDATE wifi_info SET \"2GSecurityMode\" = 0", true},
      {"channel no setter stores", "UPDATE wifi_info SET \"2GChannel\" = 999", false},
      {"2.4 GHz channel on the 5 GHz AP", "UPDATE wifi_info SET \"5GChannel\" = 6", false},
      {"5 GHz channel on the 5 GHz AP", "UPDATE wifi_info SET \"5GChannel\" = 149", true},
      {"AP mode no setter stores", "UPDATE wifi_info SET APMode = 4", false},
      {"SSID longer than an AP takes",
       "UPDATE wifi_info SET \"Guest2GSSID\" = 'abcdefghijklmnopqrstuvwxyz0123456'", false},
      {"no Wi-Fi row", "DELETE FROM wifi_info", false},
      {"two Wi-Fi rows", "INSERT INTO wifi_info SELECT * FROM wifi_info", false},
      {"no row of a table without a rule", "DELETE FROM time_config", false},
      {"Wi-Fi table missing, made from the defaults", "DROP TABLE wifi_info", true},
      {"connect mode no setter stores", "UPDATE Connection SET ConnMode = 3", false},
      {"usage warning time no setter stores", "UPDATE usage_config SET overtime = 44641", false},
      {"SMS storage no setter stores", "UPDATE sms_config SET storage_type = 2", false},
      {"SMS report flag no setter stores", "UPDATE sms_config SET status_report_enable = 2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetText("system_config", "dev_name", "from the backup");
    Write(kConfigure, File(DbArchive(c.sql)));
    SetText("system_config", "dev_name", "device");
    SetText("wifi_info", "2GWPAKey", "device-key-1");
    EXPECT_EQ(kzr_sys_restore_process(kConfigure), c.taken ? 0 : -1);
    EXPECT_EQ(Text("system_config", "dev_name"), c.taken ? "from the backup" : "device");
    SetText("wifi_info", "2GWPAKey", "device-key-2");
    EXPECT_EQ(Text("wifi_info", "2GWPAKey"), "device-key-2");
    EXPECT_FALSE(LeftOvers());
  }
}

// A backup made before the APs' saved statuses were kept has a Wi-Fi table without them: it
// restores, each taking its default, and what it holds is checked as ever.
TEST_F(SysBackup, RestoreTakesABackupOfTheEarlierWifiLayout) {
  const std::string earlier =
      "ALTER TABLE wifi_info DROP COLUMN \"2GBackupAPStatus\"; "
      "ALTER TABLE wifi_info DROP COLUMN \"5GBackupAPStatus\"; "
      "ALTER TABLE wifi_info DROP COLUMN \"Guest2GBackupAPStatus\"; "
      "ALTER TABLE wifi_info DROP COLUMN \"Guest5GBackupAPStatus\"; ";
  struct Case {
    const char* what;
    std::string sql;
    bool taken;
  } cases[] = {
      {"earlier layout", earlier, true},
      {"earlier layout with a WPA key the setter refuses",
       earlier + "UPDATE wifi_info SET \"2GWPAKey\" = 'short'", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetText("system_config", "dev_name", "from the backup");
    SetText("wifi_info", "2GSSID", "Backed up");
    Write(kConfigure, File(DbArchive(c.sql)));
    SetText("system_config", "dev_name", "device");
    SetText("wifi_info", "2GSSID", "Device");
    // Each unlike its default.
    SetInt("wifi_info", "2GBackupAPStatus", 0);
    SetInt("wifi_info", "Guest5GBackupAPStatus", 1);
    EXPECT_EQ(kzr_sys_restore_process(kConfigure), c.taken ? 0 : -1);
    EXPECT_EQ(Text("system_config", "dev_name"), c.taken ? "from the backup" : "device");
    EXPECT_EQ(Text("wifi_info", "2GSSID"), c.taken ? "Backed up" : "Device");
    // The shipped defaults: the main 2.4 GHz AP comes back on, the others off.
    EXPECT_EQ(Text("wifi_info", "2GBackupAPStatus"), c.taken ? "1" : "0");
    EXPECT_EQ(Text("wifi_info", "Guest5GBackupAPStatus"), c.taken ? "0" : "1");
    EXPECT_FALSE(LeftOvers());
  }
}

// One table of a database file: its statement, its columns and its rows, each value as text.
struct TableDump {
  std::string sql;
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
};

std::map<std::string, TableDump> Tables(const std::string& host_path) {
  std::map<std::string, TableDump> out;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(host_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  const auto each_row = [db](const std::string& sql, const std::function<void(sqlite3_stmt*)>& f) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    while (st && sqlite3_step(st) == SQLITE_ROW) f(st);
    sqlite3_finalize(st);
  };
  const auto text = [](sqlite3_stmt* st, int i) {
    const unsigned char* t = sqlite3_column_text(st, i);
    return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(st, i))
             : std::string("<null>");
  };
  each_row("SELECT name, sql FROM sqlite_schema WHERE type = 'table'",
           [&](sqlite3_stmt* st) { out[text(st, 0)].sql = text(st, 1); });
  for (auto& [name, t] : out) {
    each_row("SELECT name FROM pragma_table_info('" + name + "')",
             [&](sqlite3_stmt* st) { t.columns.push_back(text(st, 0)); });
    each_row("SELECT * FROM \"" + name + "\" ORDER BY rowid", [&](sqlite3_stmt* st) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); i++) row.push_back(text(st, i));
      t.rows.push_back(std::move(row));
    });
  }
  sqlite3_close(db);
  return out;
}

// The defaults of a table the defaults folder declares, by column; empty for another table.
std::map<std::string, std::string> Defaults(const std::string& table) {
  std::map<std::string, std::string> out;
  std::ifstream in(kzr_root_path("/kzr-resource/resource/sqlite3/default/" + table + ".tbl"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string name, type, value;
    words >> name >> type;
    std::getline(words >> std::ws, value);
    out[name] = value;
  }
  return out;
}

// Every table of a backup cut short, each to its first column and each less its last, as an
// earlier layout would hold it: the restore completes the table to the current layout, what it
// holds coming back and the columns it lacks taking their defaults, or refuses the backup with
// nothing changed. A table the defaults folder declares is completed: its earlier layouts restore.
// A table of one column has nothing to cut.
TEST_F(SysBackup, EachTableCutShortIsCompletedOrRefusedWhole) {
  const std::string live = kzr_root_path("/kzr-resource/resource/sqlite3/user_info.db3");
  kzr_db_close_sqlite();
  std::vector<std::pair<std::string, size_t>> cuts;  // a table and the columns it keeps
  for (const auto& [name, t] : Tables(live)) {
    const size_t n = t.columns.size();
    if (n > 1) cuts.emplace_back(name, 1);
    if (n > 2) cuts.emplace_back(name, n - 1);
  }
  ASSERT_GE(cuts.size(), 30u);
  for (const auto& [table, kept] : cuts) {
    SCOPED_TRACE(table + " to " + std::to_string(kept) + " columns");
    SetText("system_config", "dev_name", "from the backup");
    kzr_db_close_sqlite();
    const auto backed_up = Tables(live);
    const TableDump& whole = backed_up.at(table);
    // Indexes go first: a column an index names cannot be dropped.
    std::string cut = "SELECT 1";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(live.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT name FROM sqlite_schema WHERE type = 'index' AND "
                                 "sql IS NOT NULL AND tbl_name = ?1",
                                 -1, &st, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW)
      cut += std::string("; DROP INDEX \"") +
             reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) + "\"";
    sqlite3_finalize(st);
    sqlite3_close(db);
    for (size_t i = whole.columns.size(); i-- > kept;)
      cut += "; ALTER TABLE \"" + table + "\" DROP COLUMN \"" + whole.columns[i] + "\"";
    Write(kConfigure, File(DbArchive(cut)));
    SetText("system_config", "dev_name", "device");
    kzr_db_close_sqlite();
    const auto device = Tables(live);
    const int rc = kzr_sys_restore_process(kConfigure);
    kzr_db_close_sqlite();
    const auto after = Tables(live);
    EXPECT_FALSE(LeftOvers());
    const auto defaults = Defaults(table);
    if (!defaults.empty()) {
      EXPECT_EQ(rc, 0);
    }
    if (rc != 0) {
      for (const auto& [name, t] : device) {
        EXPECT_EQ(after.at(name).sql, t.sql) << name;
        EXPECT_EQ(after.at(name).rows, t.rows) << name;
      }
      EXPECT_EQ(after.size(), device.size());
      continue;
    }
    // Every table laid out as now, each holding what the backup holds.
    ASSERT_EQ(after.size(), backed_up.size());
    for (const auto& [name, t] : backed_up) {
      const TableDump& a = after.at(name);
      EXPECT_EQ(a.sql, t.sql) << name;
      ASSERT_EQ(a.columns, t.columns) << name;
      if (name != table) {
        EXPECT_EQ(a.rows, t.rows) << name;
        continue;
      }
      ASSERT_EQ(a.rows.size(), t.rows.size()) << name;
      for (size_t r = 0; r < t.rows.size(); r++) {
        for (size_t c = 0; c < t.columns.size(); c++) {
          const std::string& want = c < kept ? t.rows[r][c] : defaults.at(t.columns[c]);
          EXPECT_EQ(a.rows[r][c], want) << name << "." << t.columns[c];
        }
      }
    }
  }
}

// A restore cut short leaves its work folder for the next start: with its intent recorded the start
// finishes it from there, database and files; without, the start removes what was prepared and
// the device stays as it was. Nothing staged is left either way, nor the database copy a finished
// restore could not remove.
TEST_F(SysBackup, AStartFinishesOrDropsARestoreCutShort) {
  const std::string work = "/kzr-resource/resource/restore_work";
  SetText("system_config", "dev_name", "backed up");
  Put("/etc/hosts", "127.0.0.1 backed-up\n");
  ASSERT_EQ(kzr_sys_backup_process(kConfigure), 0);
  const std::string archive = Slurp(kConfigure).substr(28);
  for (bool intent : {false, true}) {
    SCOPED_TRACE(intent ? "intent recorded" : "no intent");
    SetText("system_config", "dev_name", "device");
    Put("/etc/hosts", "127.0.0.1 device\n");
    Put("/etc/hosts.restore", "127.0.0.1 backed-up\n");  // staged when the restore was cut
    fs::create_directories(kzr_root_path(work));
    Write(work + "/a.tgz", archive);
    ASSERT_EQ(Shell("tar -xzf '" + kzr_root_path(work) + "/a.tgz' -C '" + kzr_root_path(work) +
                    "' && rm '" + kzr_root_path(work) + "/a.tgz'"),
              0);
    if (intent) Put(work + "/" + KZR_SYS_RESTORE_INTENT, "");
    Put("/tmp/backup_dir/user_info.db3", "left by a restore\n");
    kzr_db_close_sqlite();
    EXPECT_EQ(kzr_sys_restore_recover(), 0);
    EXPECT_EQ(Text("system_config", "dev_name"), intent ? "backed up" : "device");
    EXPECT_EQ(Slurp("/etc/hosts"), intent ? "127.0.0.1 backed-up\n" : "127.0.0.1 device\n");
    EXPECT_FALSE(LeftOvers());
  }
}

TEST_F(SysBackup, ModemBlockIsAtMostFiftyBytes) {
  std::string archive = Archive("mkdir backup_dir", "backup_dir");
  for (size_t trailer : {0u, 7u, 60u}) {
    SCOPED_TRACE(trailer);
    std::string bytes = File(archive, std::string(trailer, 'm'));
    FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
    std::string got;
    kzr_sys_modem_backup_data modem;
    ASSERT_EQ(kzr_sys_backup_read(f, &got, &modem), 0);
    fclose(f);
    EXPECT_EQ(got, archive);
    EXPECT_EQ(modem.length, std::min<size_t>(trailer, 50));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(modem.data), modem.length),
              std::string(modem.length, 'm'));
  }
}

TEST(SysFileName, BaseNameOfAPath) {
  EXPECT_STREQ(get_file_name("/etc/hosts"), "hosts");
  EXPECT_STREQ(get_file_name("hosts"), "hosts");
  EXPECT_EQ(get_file_name("/etc/"), nullptr);
  EXPECT_EQ(get_file_name(""), nullptr);
  EXPECT_EQ(get_file_name(nullptr), nullptr);
}

}  // namespace
