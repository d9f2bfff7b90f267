/*
 * Runs the real daemon on a scratch root and judges its start-up by what it leaves there: the
 * thread-pid file, the log, flag files and the exit status. A test writes its input files before
 * Start, since start-up is what reads them, then polls with Eventually, usually until thread_misc
 * is listed, before it checks the rest. Two tests run the binary through the shell instead,
 * because they need its exit status.
 */
#include <fcntl.h>

#include "daemon.h"
#include "kzr_test_dirs.h"

namespace {

class Startup : public DaemonRoot {
 protected:
  // The started module threads, by the names on the thread-pid file.
  std::string PidFile() const { return Slurp("/var/velmond_thread_pid"); }
  // The " pid:" suffix anchors the end of the name, so thread_sys is not found in a line for a
  // longer name such as thread_sys2. The file is read again at each call, which lets Eventually
  // poll this.
  bool Listed(const std::string& name) const {
    return PidFile().find(name + " pid:") != std::string::npos;
  }
};

TEST_F(Startup, DisabledThreadIsNotStartedAndTheDaemonKeepsRunning) {
  Write("/kzr-resource/resource/velmond_log_enable", "");
  Write("/usr/oem/my_disable", "thread_sms,thread_router\n");
  // Left as if by an earlier run; the check further down shows that start-up replaces the file
  // instead of appending to it.
  Write("/var/velmond_thread_pid", "stale line\n");
  Start({"/usr/oem/my_disable"});
  ASSERT_TRUE(Eventually([this] { return Listed("thread_misc"); })) << PidFile();
  for (std::string name : {"thread_usim", "kzr_nw_thread", "kzr_oem_connection_thread",
                           "thread_profile", "thread_time", "thread_sys", "thread_sock"})
    EXPECT_TRUE(Eventually([&] { return Listed(name); })) << name;
  // Checked after the waits above, so that an absent name means a thread not started rather than
  // one not yet listed. The thread disabled as thread_sms is looked for under this other name.
  EXPECT_FALSE(Listed("kzr_oem_sms_thread"));
  EXPECT_FALSE(Listed("thread_router"));
  EXPECT_EQ(PidFile().find("stale line"), std::string::npos);
  std::string log = Slurp("/data/velmond.log");
  EXPECT_NE(log.find("velmond Version VELMOND_2021_02_02_V1.18 start here"), std::string::npos);
  EXPECT_NE(log.find("MODULE_SMS Thread isnot init!!!"), std::string::npos);
  // Gives a daemon that would fall over because of the skipped modules the time to do so.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(Running());
}

TEST_F(Startup, ProfileAndSdshareIgnoreTheDisableFileAndDefaultPathIsUsed) {
  Write("/usr/oem/kzr_disable_thread", "thread_profile,thread_sdshare,thread_main");
  Start();
  ASSERT_TRUE(Eventually([this] { return Listed("thread_misc"); })) << PidFile();
  EXPECT_TRUE(Eventually([this] { return Listed("thread_profile"); }));
  EXPECT_TRUE(Eventually([this] { return Listed("thread_sdshare"); }));
  EXPECT_FALSE(Exists("/data/velmond.log"));  // no log-enable flag: no log file
}

TEST_F(Startup, TooLongDisablePathFallsBackToTheDefault) {
  Write("/usr/oem/kzr_disable_thread", "thread_usim");
  // The path has 53 characters and no file is written there, so thread_usim can only be held back
  // by the list at the default path.
  Start({"/usr/oem/a_path_far_longer_than_thirty_one_characters"});
  ASSERT_TRUE(Eventually([this] { return Listed("thread_misc"); })) << PidFile();
  EXPECT_FALSE(Listed("thread_usim"));
}

TEST_F(Startup, ErrorFlagIsConsumed) {
  Write("/usr/oem/kzr_velmond_error_flag", "");
  Start();
  ASSERT_TRUE(Eventually([this] { return Listed("thread_misc"); }));
  EXPECT_FALSE(Exists("/usr/oem/kzr_velmond_error_flag"));
}

// A fresh root holds the JSON method file; without it start-up says so and goes on.
TEST_F(Startup, MethodTablesLoadFromTheShippedFile) {
  const std::string missing =
      "have no such file /kzr-resource/resource/kzrcfg/json_req_config_file";
  Write("/kzr-resource/resource/velmond_log_enable", "");
  Start();
  ASSERT_TRUE(Eventually([this] { return Listed("thread_misc"); })) << PidFile();
  // Shows that the load was reached and logged; without it the two absences below would also hold
  // for an empty log.
  EXPECT_NE(Slurp("/data/velmond.log").find("tn_json_symtab open"), std::string::npos);
  EXPECT_EQ(Slurp("/data/velmond.log").find(missing), std::string::npos);
  EXPECT_EQ(Slurp("/data/velmond.log").find("parser json error"), std::string::npos);
  Stop();

  std::filesystem::remove(Path("/kzr-resource/resource/kzrcfg/json_req_config_file"));
  // The wait after the second Start would otherwise be met at once by the first run's lines.
  std::filesystem::remove(Path("/var/velmond_thread_pid"));
  // The first run offered the card over USB, which would send this run's log to the card.
  Write("/sys/devices/f9200000.ssusb/f9200000.dwc3/gadget/lun0/file", "");
  Start();
  ASSERT_TRUE(Eventually([this] { return Listed("thread_misc"); })) << PidFile();
  // The test does not clear the log between the runs, but the first run was checked to lack this
  // text, so it comes from the second.
  EXPECT_NE(Slurp("/data/velmond.log").find(missing), std::string::npos);
  EXPECT_TRUE(Running());
}

TEST_F(Startup, LogFileFollowsTheUsbGadget) {
  const std::string gadget = "/sys/devices/f9200000.ssusb/f9200000.dwc3/gadget/lun0/file";
  Write("/kzr-resource/resource/velmond_log_enable", "");
  struct {
    const char* gadget_text;
    const char* log;  // nullptr: no log file
  } cases[] = {{"/dev/mmcblk0p1\n", "/sdcard/velmond.log"}, {"/dev/sda1\n", nullptr}};
  for (const auto& c : cases) {
    Write(gadget, c.gadget_text);
    Start();
    ASSERT_TRUE(Eventually([this] { return Listed("thread_misc"); }));
    // Stopped before the log is examined, so nothing is still being written and the next case can
    // start its own daemon.
    Stop();
    EXPECT_FALSE(Exists("/data/velmond.log")) << c.gadget_text;
    if (c.log) {
      EXPECT_NE(Slurp(c.log).find("set_ulimit open and set ulimit"), std::string::npos);
      EXPECT_EQ(Slurp(c.log).find("start here"), std::string::npos);  // no banner
    }
    // Both files go, so that the next case sees neither an old thread list nor an old log.
    std::filesystem::remove(Path("/var/velmond_thread_pid"));
    std::filesystem::remove(Path("/sdcard/velmond.log"));
  }
}

TEST_F(Startup, ModemClientsWaitForTheirServicesThenQmiInitIsDone) {
  Write("/kzr-resource/resource/velmond_log_enable", "");
  Write("/etc/modem-sim.json", R"({"services":{"voice":false}})");
  Start();
  ASSERT_TRUE(Eventually([this] { return Exists("/run/modem-sim.sock"); }));
  // The simulator is up but voice is off; the pause gives a daemon that does not wait the chance
  // to go on and be caught.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Slurp("/data/velmond.log").find("qmi init done"), std::string::npos);
  EXPECT_FALSE(Listed("thread_misc"));
  std::string cmd = std::string("'") + kzr_test_binary_dir() + "/bin/modemctl' --root '" + root_ +
                    R"(' '{"cmd":"set","state":{"services":{"voice":true}}}' >/dev/null)";
  ASSERT_EQ(system(cmd.c_str()), 0);
  ASSERT_TRUE(Eventually([this] {
    return Slurp("/data/velmond.log").find("morbanel qmi init done") != std::string::npos;
  })) << Slurp("/data/velmond.log");
  EXPECT_TRUE(Eventually([this] { return Listed("thread_misc"); })) << PidFile();
}

TEST_F(Startup, RefusesToRunWithoutADeviceRoot) {
  // The first case removes the variable, even if the test's own environment has it; the second
  // names a folder that does not exist.
  for (const std::string& env : {std::string("-u KZR_ROOT"), "KZR_ROOT='" + root_ + "/missing'"}) {
    std::string cmd = "env " + env + " '" + binary_ + "' >/dev/null 2>&1";
    int status = system(cmd.c_str());
    // system() returns a wait status, not the exit code: an exit with 2 comes back as 512 and has
    // to be unpacked.
    ASSERT_TRUE(WIFEXITED(status)) << env;
    EXPECT_EQ(WEXITSTATUS(status), 2) << env;
  }
}

// A modem state the simulator cannot honour stops the start, the key named; the daemon never runs
// on the built-in state in its place.
TEST_F(Startup, AModemStateWithAnUnknownKeyStopsTheStart) {
  Write("/etc/modem-sim.json", R"({"qcmap":{"lan":{"leas":10800}}})");
  // Bounded: a daemon that runs on regardless would hold the test.
  std::string cmd =
      "timeout 60 env KZR_ROOT='" + root_ + "' '" + binary_ + "' >'" + root_ + "/err' 2>&1";
  // If the time runs out, timeout exits with 124, so a daemon that keeps running fails the
  // comparison with 2.
  int status = system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_NE(Slurp("/err").find("qcmap: unknown key lan.leas"), std::string::npos) << Slurp("/err");
}

// Relative paths (the update library's configuration file among them) are taken from the root.
TEST_F(Startup, TheDaemonWorksInTheRoot) {
  Start();
  ASSERT_TRUE(Eventually([this] { return Listed("thread_misc"); })) << PidFile();
  std::error_code ec;
  auto cwd = std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/cwd", ec);
  // The proc link holds a resolved path, so root_ is resolved too. A failed read leaves cwd empty
  // and fails here instead of throwing.
  EXPECT_EQ(cwd, std::filesystem::canonical(root_));
  EXPECT_EQ(Slurp("/etc/fwxdll.ini"), "SUMaster = \"127.0.0.1\"\n");
}

}  // namespace
