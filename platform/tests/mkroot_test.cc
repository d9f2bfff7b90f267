#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "kzr_db.h"
#include "kzr_root.h"
#include "kzr_test_dirs.h"
#include "kzr_test_scratch.h"

namespace fs = std::filesystem;

namespace {

// Prepares an empty root and the command that fills it, but does not run the command; each test
// does that itself, some more than once or with a cache.
class MkRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = kzr_test_mkdtemp("kzr_mkroot");
    ASSERT_FALSE(root_.empty());
    // The leading assignment sets KZR_BIN for this one command. The single quotes keep paths with
    // spaces in one piece.
    mkroot_ = std::string("KZR_BIN='") + kzr_test_binary_dir() + "/bin' '" + kzr_test_source_dir() +
              "/tools/mkroot' '" + root_ + "'";
  }
  void TearDown() override {
    // Some tests open the root's database in this process, so it is closed before the tree goes
    // away.
    kzr_db_close_sqlite();
    unsetenv("KZR_ROOT");
    std::error_code ec;
    EXPECT_TRUE(kzr_test_remove_tree(root_, ec)) << ec.message();
  }
  // Runs a command line with the root's stand-ins first in PATH.
  int RunInRoot(const std::string& cmd) {
    std::string line = "export PATH='" + root_ + "/bin':\"$PATH\"; " + cmd;
    return system(line.c_str());
  }
  // A missing file reads as an empty string, so a comparison with text also proves that the file
  // exists.
  std::string Slurp(const std::string& rel) {
    std::ifstream in(root_ + "/" + rel);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string root_;
  std::string mkroot_;
};

TEST_F(MkRoot, MakesTheTreeStandInsAndDatabaseAndCanRunAgain) {
  ASSERT_EQ(system(mkroot_.c_str()), 0);
  for (const char* dir :
       {"data", "usr/oem", "kzr-resource/resource/sqlite3", "dev/socket/qmux_webs", "var", "run",
        "tmp", "etc", "sdcard", "bin", "cache/backup_conf"})
    EXPECT_TRUE(fs::is_directory(root_ + "/" + dir)) << dir;
  EXPECT_NE(Slurp("kzr-resource/resource/kzrcfg/config.xml").find("<External_Ver>"),
            std::string::npos);
  std::string uuid = Slurp("proc/sys/kernel/random/uuid");
  // The whole text has to match, including the one newline at the end.
  EXPECT_TRUE(std::regex_match(uuid, std::regex("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}\n")))
      << uuid;
  EXPECT_TRUE(
      fs::is_regular_file(root_ + "/sys/devices/f9200000.ssusb/f9200000.dwc3/gadget/lun0/file"));
  EXPECT_EQ(Slurp("etc/modem-sim.json"), "{}\n");
  ASSERT_TRUE(fs::exists(root_ + "/kzr-resource/resource/sqlite3/user_info.db3"));

  // The stand-ins note exact command lines and succeed, whatever they were asked.
  ASSERT_EQ(RunInRoot("iptables -t nat -A POSTROUTING -o rmnet0 -j MASQUERADE"), 0);
  // The && runs ps only if killall returned 0, so the ps line in the log also proves that killall
  // succeeded.
  ASSERT_EQ(RunInRoot("killall iwcontrol wscd && ps"), 0);
  EXPECT_EQ(Slurp("var/cmdlog"),
            "iptables -t nat -A POSTROUTING -o rmnet0 -j MASQUERADE\n"
            "killall iwcontrol wscd\n"
            "ps\n");

  // Defaults are in the database; a second run keeps what was written and the log.
  setenv("KZR_ROOT", root_.c_str(), 1);
  uint16_t code = 0;
  ASSERT_EQ(kzr_db_get_value("Key", "Power_key_code", &code, KZR_DB_TYPE_INT16, sizeof code), 0);
  EXPECT_EQ(code, 116);
  int32_t mode = 0;
  // Writes a value through the library so that the second run of the tool has something to lose.
  ASSERT_EQ(kzr_db_update_value("Connection", "ConnMode", &mode, KZR_DB_TYPE_INT32), 0);
  // The tool is about to work on the same database file, so this process lets go of it first.
  kzr_db_close_sqlite();
  ASSERT_EQ(system(mkroot_.c_str()), 0);
  // Set to something other than the stored 0, so the check below cannot pass on a leftover value.
  mode = 5;
  ASSERT_EQ(kzr_db_get_value("Connection", "ConnMode", &mode, 3, 4), 0);
  EXPECT_EQ(mode, 0);
  EXPECT_NE(Slurp("var/cmdlog").find("killall iwcontrol wscd"), std::string::npos);
  EXPECT_EQ(Slurp("proc/sys/kernel/random/uuid"), uuid);
}

// With a cache folder, the second fresh root is a copy of the first: the same tree, but nothing
// in it names the first root or the cache, and its stand-ins note into its own log.
TEST_F(MkRoot, ACopiedRootNamesOnlyItself) {
  std::string cache = kzr_test_mkdtemp("kzr_mkroot_cache");
  std::string first = kzr_test_mkdtemp("kzr_mkroot_first");
  ASSERT_FALSE(cache.empty());
  ASSERT_FALSE(first.empty());
  // Like the fixture's command, but with a cache folder shared by both runs. The first call fills
  // it and the second builds root_ from what it finds there.
  auto make = [&](const std::string& dir) {
    std::string cmd = "KZR_MKROOT_CACHE='" + cache + "' KZR_BIN='" + kzr_test_binary_dir() + "/bin' '" +
                      kzr_test_source_dir() + "/tools/mkroot' '" + dir + "'";
    return system(cmd.c_str());
  };
  ASSERT_EQ(make(first), 0);
  ASSERT_EQ(make(root_), 0);
  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(cache)) kept.push_back(e.path().filename());
  // Two runs leave a single entry, so the second one reused the first one's instead of adding its
  // own.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].rfind("root-", 0), 0u) << kept[0];

  // Collects paths relative to the root in a set, so the two trees compare by name whatever order
  // the directories are read in. File contents are checked separately.
  auto tree = [](const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
      names.insert(fs::relative(e.path(), dir).string());
    return names;
  };
  EXPECT_EQ(tree(root_), tree(first));
  for (const auto& e : fs::recursive_directory_iterator(root_)) {
    std::string name = e.path().string();
    if (e.is_symlink()) {
      // A link may be relative or point inside this root. An absolute target elsewhere would lead
      // out of the copy, perhaps into the first root.
      std::string target = fs::read_symlink(e.path()).string();
      EXPECT_TRUE(target[0] != '/' || target.rfind(root_ + "/", 0) == 0)
          << name << " -> " << target;
    } else if (e.is_regular_file()) {
      std::string text = Slurp(fs::relative(e.path(), root_).string());
      EXPECT_EQ(text.find(first), std::string::npos) << name;
      EXPECT_EQ(text.find(cache), std::string::npos) << name;
    }
  }
  // The loop above would also pass if paths had merely been removed. This file has to contain the
  // new root's own path.
  EXPECT_NE(Slurp("bin/custominfo_set").find(root_), std::string::npos);
  std::ifstream first_uuid(first + "/proc/sys/kernel/random/uuid");
  // A copied root must not share its identifier with the first one, so this file differs although
  // the trees have the same names.
  EXPECT_NE(Slurp("proc/sys/kernel/random/uuid"),
            std::string(std::istreambuf_iterator<char>(first_uuid), {}));
  EXPECT_TRUE(fs::exists(root_ + "/kzr-resource/resource/sqlite3/user_info.db3"));

  // A program run by its device path, through its link, notes into this root's log alone.
  ASSERT_EQ(system(("'" + root_ + "/usr/bin/vsftpd' -s").c_str()), 0);
  // The program is noted under its device path, without the scratch root in front.
  EXPECT_EQ(Slurp("var/cmdlog"), "/usr/bin/vsftpd -s\n");
  EXPECT_FALSE(fs::exists(first + "/var/cmdlog"));

  std::error_code ec;
  EXPECT_TRUE(kzr_test_remove_tree(first, ec)) << ec.message();
  EXPECT_TRUE(kzr_test_remove_tree(cache, ec)) << ec.message();
}

TEST_F(MkRoot, StandInsFailAndAnswerOnDemand) {
  ASSERT_EQ(system(mkroot_.c_str()), 0);
  fs::create_directories(root_ + "/var/cmdout");
  // Each line is an exit code and a shell-style pattern matched against the whole command line.
  // Comments and blank lines are skipped, and the last pattern catches whatever is left.
  std::ofstream(root_ + "/var/cmdfail") << "# code pattern\n"
                                        << "\n"
                                        << "127 iptables -t nat *\n"
                                        << "3 killall *wscd*\n"
                                        << "5 *\n";
  std::ofstream(root_ + "/var/cmdout/ps") << "  PID CMD\n  42 hostapd\n";
  struct {
    const char* cmd;
    int code;
  } cases[] = {
      {"iptables -t nat -F", 127},  // the first matching line wins
      {"iptables -F", 5},
      {"killall iwcontrol wscd", 3},
      {"ps", 5},
  };
  for (const auto& c : cases) {
    // The output is thrown away because ps has canned text; only the exit code matters here.
    int status = RunInRoot(std::string(c.cmd) + " >/dev/null");
    ASSERT_TRUE(WIFEXITED(status)) << c.cmd;
    EXPECT_EQ(WEXITSTATUS(status), c.code) << c.cmd;
  }
  // Commands that were told to fail are logged like any others.
  EXPECT_EQ(Slurp("var/cmdlog"), "iptables -t nat -F\niptables -F\nkillall iwcontrol wscd\nps\n");

  fs::remove(root_ + "/var/cmdfail");
  // With the failure list gone both commands succeed again, which the && depends on. The canned
  // text is chosen by program name, so "ps ax" gets the output kept for ps.
  ASSERT_EQ(RunInRoot("ps ax >'" + root_ + "/tmp/out' && ifconfig >>'" + root_ + "/tmp/out'"), 0);
  EXPECT_EQ(Slurp("tmp/out"), "  PID CMD\n  42 hostapd\n");  // ifconfig has no canned output
}

// iptables answers a check from the rules it was given, as the kernel would.
TEST_F(MkRoot, IptablesChecksTheRulesItKeeps) {
  ASSERT_EQ(system(mkroot_.c_str()), 0);
  // The steps run in order on one rule store, each in a process of its own. Adding the same rule
  // twice keeps two copies, so the check still finds one after the first delete and fails after
  // the second. The position 1 given to the insert is not part of the rule: the check below it
  // matches without it.
  const struct {
    const char* cmd;
    int code;
  } steps[] = {
      {"iptables -C INPUT -i rmnet_data0 -j DROP", 1},
      {"iptables -A INPUT -i rmnet_data0 -j DROP", 0},
      {"iptables -A INPUT -i rmnet_data0 -j DROP", 0},
      {"iptables -C INPUT -i rmnet_data0 -j DROP", 0},
      {"iptables -t nat -C INPUT -i rmnet_data0 -j DROP", 1},  // another table
      {"iptables -D INPUT -i rmnet_data0 -j DROP", 0},
      {"iptables -C INPUT -i rmnet_data0 -j DROP", 0},  // one copy is left
      {"iptables -D INPUT -i rmnet_data0 -j DROP", 0},
      {"iptables -C INPUT -i rmnet_data0 -j DROP", 1},
      {"iptables -t nat -I PREROUTING 1 -p 6 --dport 80 -j DNAT --to-destination 1.2.3.4", 0},
      {"iptables -t nat -C PREROUTING -p 6 --dport 80 -j DNAT --to-destination 1.2.3.4", 0},
      {"iptables -t nat -F PREROUTING", 0},
      {"iptables -t nat -C PREROUTING -p 6 --dport 80 -j DNAT --to-destination 1.2.3.4", 1},
  };
  for (const auto& s : steps) {
    int status = RunInRoot(s.cmd);
    ASSERT_TRUE(WIFEXITED(status)) << s.cmd;
    EXPECT_EQ(WEXITSTATUS(status), s.code) << s.cmd;
  }
}

// The Wi-Fi programs keep their state in var/standin/, where tests set it.
TEST_F(MkRoot, WifiStandInsKeepASmallState) {
  ASSERT_EQ(system(mkroot_.c_str()), 0);
  // The module loads at the second modprobe, so the first count below is 0 and the next is 1. The
  // other files name the interfaces it brings, a received-packet count and one station with its
  // connected seconds.
  std::ofstream(root_ + "/var/standin/modprobe_loads_at") << "2\n";
  std::ofstream(root_ + "/var/standin/modprobe_ifaces") << "wlan0 wlan0-va0\n";
  std::ofstream(root_ + "/var/standin/mp_rx_ok") << "42\n";
  std::ofstream(root_ + "/var/standin/stations") << "aa:bb:cc:dd:ee:ff 7\n";
  std::string out = root_ + "/tmp/out";
  auto run = [&](const std::string& cmd) {
    // The braces send the output of the whole command list to the file, not just that of its last
    // command. The exit status is not checked.
    RunInRoot("{ " + cmd + "; } >'" + out + "'");  // grep -c of no line exits 1
    return Slurp("tmp/out");
  };
  EXPECT_EQ(run("modprobe rtl8192cd; ifconfig -a wlan0 | grep -c wlan"), "0\n");
  EXPECT_EQ(run("modprobe rtl8192cd; ifconfig -a wlan0 | grep -c wlan"), "1\n");
  EXPECT_EQ(run("ifconfig | grep -c wlan"), "0\n");  // loaded, not up
  // One call sets the address and brings the interface up; a plain ifconfig then lists it, which
  // it did not do while the interface was merely loaded.
  EXPECT_EQ(run("ifconfig wlan0 hw ether 00:11:22:33:44:55 up; ifconfig"),
            "wlan0     Link encap:Ethernet  HWaddr 00:11:22:33:44:55\n"
            "          UP BROADCAST RUNNING MULTICAST  MTU:1500  Metric:1\n\n");
  // The module brought wlan0 and wlan0-va0 only, so any other name is refused.
  EXPECT_EQ(run("ifconfig wlan1 up 2>/dev/null || echo refused"), "refused\n");
  EXPECT_EQ(run("ifconfig -a | grep -c HWaddr"), "2\n");
  EXPECT_EQ(run("modprobe -r rtl8192cd; ifconfig -a | grep -c HWaddr"), "0\n");

  EXPECT_EQ(run("iwpriv wlan0 get_mib channel|cut -d ':' -f 2"), "0\n");
  // Each iwpriv is a separate process, so reading back 11 shows that the setting is kept between
  // them. Before it was set, the channel read as 0.
  EXPECT_EQ(run("iwpriv wlan0 set_mib channel=11; iwpriv wlan0 get_mib channel|cut -d ':' -f 2"),
            "11\n");
  EXPECT_EQ(run("iwpriv wlan0 mp_query |cut -d: -f 5|cut -d, -f 1"), "42\n");

  // hostapd brings up the loaded interfaces its configuration names, and only those.
  std::ofstream(root_ + "/tmp/hostapd.conf")
      << "interface=wlan0\nssid=x\nbss=wlan0-va0\nbss=wlan9\n";
  // Loading the module afresh leaves its interfaces down, even though wlan0 was up before the
  // unload.
  EXPECT_EQ(run("modprobe rtl8192cd; ifconfig | grep -c wlan"), "0\n");
  EXPECT_EQ(run("hostapd '" + root_ + "/tmp/hostapd.conf' -B; ifconfig | grep -c wlan"), "2\n");
  EXPECT_EQ(run("killall hostapd"), "");
  EXPECT_EQ(run("hostapd /tmp/hostapd.conf -B; hostapd -v; ps -ef | grep -c hostapd"), "1\n");
  EXPECT_EQ(run("killall -9 hostapd; ps -ef | grep -c hostapd"), "0\n");
  EXPECT_EQ(run("hostapd_cli all_sta | grep -E 'dot11RSNAStatsSTAAddress|connected_time'"),
            "dot11RSNAStatsSTAAddress=aa:bb:cc:dd:ee:ff\nconnected_time=7\n");
}

// A service started through start-stop-daemon runs once until it is stopped or killed, so a test
// sees what a request left running.
TEST_F(MkRoot, StartStopDaemonKeepsWhatItStarted) {
  ASSERT_EQ(system(mkroot_.c_str()), 0);
  const std::string out = root_ + "/tmp/out";
  auto run = [&](const std::string& cmd) {
    RunInRoot("{ " + cmd + "; } >'" + out + "'");
    return Slurp("tmp/out");
  };
  const std::string smbd = "'" + root_ + "/usr/local/samba/bin/smbd'";
  // The second start of smbd finds it running and adds nothing, so ps shows one smbd and one nmbd.
  // The pattern mbd matches both names.
  EXPECT_EQ(run("start-stop-daemon -S -b -o -a " + smbd + "; start-stop-daemon -S -b -o -a " +
                smbd + "; start-stop-daemon -S -x /usr/sbin/nmbd; ps -ef | grep -c mbd"),
            "2\n");
  EXPECT_EQ(run("killall -15 smbd; ps -ef | grep -c smbd"), "0\n");
  // Stopping by the bare name finds the service although it was started by its full path.
  EXPECT_EQ(run("start-stop-daemon -K -x nmbd; ps -ef | grep -c mbd"), "0\n");
}

// Catches a faulty table file in resources/ before a module finds its settings missing.
TEST_F(MkRoot, EveryShippedTableIsInTheDatabase) {
  ASSERT_EQ(system(mkroot_.c_str()), 0);
  setenv("KZR_ROOT", root_.c_str(), 1);
  // Counted so that an empty or moved resources directory fails the test instead of passing with
  // nothing checked.
  int tables = 0;
  for (const auto& entry : fs::directory_iterator(kzr_test_source_dir() + "/resources/db")) {
    if (entry.path().extension() != ".tbl") continue;
    ++tables;
    std::ifstream in(entry.path());
    std::string line;
    // Stops at the first line that is neither blank nor a comment. Its first word is a column
    // name, and reading that column proves that the table was created.
    while (std::getline(in, line) && (line.empty() || line[0] == '#')) {
    }
    std::string column = line.substr(0, line.find(' '));
    char value[256];
    EXPECT_EQ(kzr_db_get_value(entry.path().stem().c_str(), column.c_str(), value,
                               KZR_DB_TYPE_STRING, sizeof value),
              0)
        << entry.path();
  }
  EXPECT_GT(tables, 0);
}

}  // namespace
