// The debug module end to end: log location, capture start and stop with their files, links and
// commands, and the flag file that carries a running capture across a restart of the daemon.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "agreement/capture.h"
#include "web_daemon.h"

namespace {

constexpr const char* kFlag = "/cache/startCatchLog_flag";
constexpr const char* kWebLogs = "/kzr-resource/resource/webrc/www/logs/";

class Debug : public WebDaemon {
 protected:
  void SetUp() override {
    WebDaemon::SetUp();
    StartDaemon(R"({"req":"TestDebugAct6","info":[{"module":13,"act":6}]})"
                "\n;\n");
  }
  std::string Location() { return Get(Json("getLogConfig"), "result.log_location"); }
  std::string Qxdm() { return Get(Json("getQXDMStatus"), "result.qxdm_status"); }
  mode_t Mode(const std::string& device_path) {
    struct stat st = {};
    lstat(Path(device_path).c_str(), &st);
    return st.st_mode & 07777;
  }
};

TEST_F(Debug, LogLocationChoices) {
  EXPECT_EQ(Location(), "1");
  const struct {
    const char* params;
    const char* location;
  } kCases[] = {{R"({"log_location":0})", "0"}, {R"({"log_location":5})", "1"}, {"{}", "0"}};
  for (const auto& c : kCases) {
    EXPECT_EQ(Get(Json("saveLogConfig", c.params), "result"), "{ }") << c.params;
    EXPECT_EQ(Location(), c.location) << c.params;
  }
}

TEST_F(Debug, CaptureOnTheCardAndItsRestart) {
  ASSERT_EQ(Get(Json("saveLogConfig", R"({"log_location":0})"), "result"), "{ }");
  EXPECT_EQ(Qxdm(), "0");
  EXPECT_EQ(Get(Json("startCatchLog"), "result"), "{ }");
  for (const char* dir : {"diag_logs/", "crash_logs/"}) {
    EXPECT_EQ(Mode(std::string("/sdcard/") + dir), 0755u) << dir;
    for (const char* name : {"kernel_log.txt", "diag_log_qxdm.qmdl"}) {
      const std::string file = std::string("/sdcard/") + dir + name;
      EXPECT_EQ(Mode(file), 0644u) << file;
      // Offered as a copy: never a link through the card.
      const std::string web = kWebLogs + std::string(dir) + name;
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(Path(web))))
          << web;
      EXPECT_EQ(Mode(web), 0644u) << web;
    }
  }
  EXPECT_EQ(Slurp(kFlag), "/sdcard/diag_logs/\n");
  EXPECT_TRUE(Ran("start-stop-daemon -S -b -a /usr/bin/diag_mdlog"));
  EXPECT_TRUE(Ran("start-stop-daemon -S -b -a /usr/bin/diag_klog"));
  EXPECT_EQ(Qxdm(), "1");

  // A second start keeps what was captured.
  Write("/sdcard/diag_logs/kernel_log.txt", "captured");
  EXPECT_EQ(Get(Json("startCatchLog"), "result"), "{ }");
  EXPECT_EQ(Slurp("/sdcard/diag_logs/kernel_log.txt"), "captured");

  // The flag file, left by a capture still running, restores the location and the status.
  Restart();
  EXPECT_EQ(Location(), "0");
  EXPECT_EQ(Qxdm(), "1");

  EXPECT_EQ(Get(Json("stopCatchLog"), "result"), "{ }");
  EXPECT_TRUE(Ran("killall diag_mdlog diag_klog"));
  EXPECT_FALSE(Exists(kFlag));
  EXPECT_EQ(Qxdm(), "0");
  EXPECT_TRUE(Exists("/sdcard/diag_logs/kernel_log.txt"));  // logs stay for download
  // The web server offers what the capture left.
  EXPECT_EQ(Slurp(kWebLogs + std::string("diag_logs/kernel_log.txt")), "captured");
  Restart();
  EXPECT_EQ(Location(), "1");
}

TEST_F(Debug, PlantedLinksOnTheCardAreNotServed) {
  ASSERT_EQ(Get(Json("saveLogConfig", R"({"log_location":0})"), "result"), "{ }");
  Write("/etc/canary", "secret");
  std::filesystem::create_directories(Path("/sdcard/crash_logs"));
  std::filesystem::create_symlink(Path("/etc/canary"), Path("/sdcard/crash_logs/kernel_log.txt"));
  std::filesystem::create_directory_symlink(Path("/etc"), Path("/sdcard/diag_logs"));
  EXPECT_EQ(Get(Json("startCatchLog"), "result"), "{ }");
  EXPECT_FALSE(Exists(kWebLogs + std::string("crash_logs/kernel_log.txt")));
  EXPECT_FALSE(Exists(kWebLogs + std::string("diag_logs/kernel_log.txt")));
  EXPECT_FALSE(Exists("/etc/kernel_log.txt"));
  EXPECT_TRUE(Exists(kWebLogs + std::string("crash_logs/diag_log_qxdm.qmdl")));
  EXPECT_EQ(Slurp("/etc/canary"), "secret");
}

// A card file the web links pointed at, later replaced by a link: the next capture start takes the
// web link away instead of leaving it to serve what the link names.
TEST_F(Debug, AWebLinkGoesWhenItsCardFileIsReplaced) {
  ASSERT_EQ(Get(Json("saveLogConfig", R"({"log_location":0})"), "result"), "{ }");
  const std::string link = kWebLogs + std::string("crash_logs/kernel_log.txt");
  ASSERT_EQ(Get(Json("startCatchLog"), "result"), "{ }");
  ASSERT_TRUE(Exists(link));
  Write("/etc/canary", "secret");
  std::filesystem::remove(Path("/sdcard/crash_logs/kernel_log.txt"));
  std::filesystem::create_symlink(Path("/etc/canary"), Path("/sdcard/crash_logs/kernel_log.txt"));
  EXPECT_EQ(Get(Json("startCatchLog"), "result"), "{ }");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Path(link))));
  EXPECT_TRUE(Exists(kWebLogs + std::string("crash_logs/diag_log_qxdm.qmdl")));
}

// A card log swapped for a link to a secret while capture runs and after it stopped: the web
// server's file never becomes the secret, and the next offer drops it.
TEST_F(Debug, ASwappedCardLogIsNotServed) {
  ASSERT_EQ(Get(Json("saveLogConfig", R"({"log_location":0})"), "result"), "{ }");
  const std::string web = kWebLogs + std::string("diag_logs/kernel_log.txt");
  const std::string card = "/sdcard/diag_logs/kernel_log.txt";
  Write("/etc/canary", "secret");
  auto swap = [&] {
    std::filesystem::remove(Path(card));
    std::filesystem::create_symlink(Path("/etc/canary"), Path(card));
  };
  ASSERT_EQ(Get(Json("startCatchLog"), "result"), "{ }");
  swap();
  EXPECT_NE(Slurp(web), "secret");
  EXPECT_EQ(Get(Json("stopCatchLog"), "result"), "{ }");
  EXPECT_NE(Slurp(web), "secret");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Path(web))));

  // Captured, stopped, and only then swapped.
  std::filesystem::remove(Path(card));
  ASSERT_EQ(Get(Json("startCatchLog"), "result"), "{ }");
  Write(card, "captured");
  ASSERT_EQ(Get(Json("stopCatchLog"), "result"), "{ }");
  swap();
  EXPECT_EQ(Slurp(web), "captured");
  EXPECT_EQ(Slurp("/etc/canary"), "secret");
}

// A start whose programs do not all start answers the error and puts back what it changed alone:
// a capture that ran before goes on (its flag file, its status, its programs, also after a
// restart), and only a program this start began is stopped again, never one that already ran; a
// new capture is stopped whole.
TEST_F(Debug, AFailedStartKeepsTheCaptureThatRan) {
  const struct {
    bool running;
    const char* gone;     // a program of the running capture that ended meanwhile, or none
    const char* fail;     // var/cmdfail
    const char* stopped;  // the stop the failure runs, or nothing
    const char* qxdm;
  } kCases[] = {
      {true, nullptr, "127 start-stop-daemon *\n", nullptr, "1"},
      {true, nullptr, "127 start-stop-daemon * */usr/bin/diag_klog\n", nullptr, "1"},
      {true, "diag_mdlog", "127 start-stop-daemon * */usr/bin/diag_klog\n", "killall diag_mdlog",
       "1"},
      {false, nullptr, "127 start-stop-daemon * */usr/bin/diag_klog\n",
       "killall diag_mdlog diag_klog", "0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.running ? "running: " : "none: ") + (c.gone ? c.gone : "") + " " +
                 c.fail);
    Write("/var/cmdfail", "");
    if (c.running) {
      ASSERT_EQ(Get(Json("startCatchLog"), "result"), "{ }");
    } else {
      ASSERT_EQ(Get(Json("stopCatchLog"), "result"), "{ }");
    }
    ASSERT_EQ(Qxdm(), c.running ? "1" : "0");
    EXPECT_EQ(kzr_agree_capture(root_), "");
    if (c.gone) {
      std::string ps = Slurp("/var/standin/ps");
      ps.erase(ps.find(std::string(c.gone) + "\n"), strlen(c.gone) + 1);
      Write("/var/standin/ps", ps);
    }
    Write("/var/cmdlog", "");
    Write("/var/cmdfail", c.fail);
    EXPECT_EQ(Get(Json("startCatchLog"), "error.code"), "-1") << Slurp("/var/cmdlog");
    EXPECT_EQ(Qxdm(), c.qxdm);
    EXPECT_EQ(Exists(kFlag), c.running);
    std::vector<std::string> stops;
    for (const std::string& line : CmdLines())
      if (line.starts_with("killall")) stops.push_back(line);
    EXPECT_EQ(stops, c.stopped ? std::vector<std::string>{c.stopped} : std::vector<std::string>{});
    // The capture that ran is what runs: both its programs, or none where it ended in part.
    if (!c.gone) {
      EXPECT_EQ(kzr_agree_capture(root_), "");
    }
    Write("/var/cmdfail", "");
    Restart();
    EXPECT_EQ(Qxdm(), c.qxdm);
  }
}

TEST_F(Debug, ImportAndUnknownActs) {
  EXPECT_EQ(Get(Json("importLogCfgFile", R"({"filename":"x.cfg"})"), "result"), "{ }");
  EXPECT_EQ(Get(Json("importLogCfgFile"), "result"), "{ }");
  EXPECT_EQ(Get(Json("TestDebugAct6"), "error.code"), "-1");
  EXPECT_EQ(Location(), "1");
}

// The card logs' copies for the web server live on the settings partition: bounded in all, so four
// sparse 32 MiB logs (a few KiB on the card) are not copied. The stop still stops the capture and
// says the logs are not offered; a start with such logs starts nothing.
TEST_F(Debug, CardLogCopiesAreBoundedInAll) {
  ASSERT_EQ(Get(Json("saveLogConfig", R"({"log_location":0})"), "result"), "{ }");
  ASSERT_EQ(Get(Json("startCatchLog"), "result"), "{ }");
  const auto resize_all = [this](uintmax_t size) {
    for (const char* dir : {"diag_logs/", "crash_logs/"})
      for (const char* name : {"kernel_log.txt", "diag_log_qxdm.qmdl"})
        std::filesystem::resize_file(Path(std::string("/sdcard/") + dir + name), size);
  };
  const auto web_sizes = [this] {
    std::string sizes;
    for (const char* dir : {"diag_logs/", "crash_logs/"})
      for (const char* name : {"kernel_log.txt", "diag_log_qxdm.qmdl"}) {
        struct stat st = {};
        sizes += lstat(Path(kWebLogs + std::string(dir) + name).c_str(), &st) == 0
                     ? std::to_string(st.st_size) + " "
                     : "- ";
      }
    return sizes;
  };
  resize_all(32u << 20);
  EXPECT_EQ(Get(Json("stopCatchLog"), "error.code"), "-1");
  EXPECT_TRUE(Ran("killall diag_mdlog diag_klog"));
  EXPECT_FALSE(Exists(kFlag));
  EXPECT_EQ(Qxdm(), "0");
  EXPECT_EQ(web_sizes(), "- - - - ");

  EXPECT_EQ(Get(Json("startCatchLog"), "error.code"), "-1");
  EXPECT_FALSE(Exists(kFlag));
  EXPECT_EQ(Qxdm(), "0");
  EXPECT_EQ(web_sizes(), "- - - - ");

  // Logs that fit together are offered again.
  resize_all(1u << 20);
  EXPECT_EQ(Get(Json("startCatchLog"), "result"), "{ }");
  EXPECT_EQ(web_sizes(), "1048576 1048576 1048576 1048576 ");
  EXPECT_EQ(Qxdm(), "1");
}

// With the web server's log folder on a small partition of its own, card logs are copied only
// while room is left after them.
TEST_F(Debug, CardLogsAreNotCopiedWithoutRoomOnTheSettingsPartition) {
  if (access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "unshare is not installed";
  Stop();
  const std::string velmond = binary_;
  binary_ = "/usr/bin/unshare";
  const std::string script =
      "d=\"$KZR_ROOT/kzr-resource/resource/webrc/www/logs\"; mkdir -p \"$d\" && "
      "mount -t tmpfs -o size=6m tmpfs \"$d\" && mkdir \"$d/diag_logs\" \"$d/crash_logs\" && "
      "exec \"$0\"";
  Start({getuid() == 0 ? "-m" : "-Urm", "sh", "-c", script, velmond}, {});
  binary_ = velmond;
  ASSERT_TRUE(Eventually([this] { return Location() == "1"; }));
  ASSERT_EQ(Get(Json("saveLogConfig", R"({"log_location":0})"), "result"), "{ }");
  const auto write_all = [this](size_t each) {
    for (const char* dir : {"diag_logs/", "crash_logs/"})
      for (const char* name : {"kernel_log.txt", "diag_log_qxdm.qmdl"})
        Write(std::string("/sdcard/") + dir + name, std::string(each, 'l'));
  };
  write_all(128u << 10);
  EXPECT_EQ(Get(Json("startCatchLog"), "error.code"), "<missing>");
  // Grown while captured past what the partition has room for.
  write_all(1u << 20);
  EXPECT_EQ(Get(Json("stopCatchLog"), "error.code"), "-1");
  EXPECT_EQ(Qxdm(), "0");
  EXPECT_EQ(Get(Json("startCatchLog"), "error.code"), "-1");
  EXPECT_EQ(Qxdm(), "0");
}

}  // namespace
