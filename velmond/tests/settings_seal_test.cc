// The seal a restore or factory reset puts on the settings: every writer of a settings file and of
// the database is refused while it holds, but the replacing thread's own; files the settings do not
// consist of are written; a commit in flight is never overtaken by the seal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_settings.h"
#include "test_root.h"

namespace {

constexpr const char* kSetting = "/data/settings/list.conf";
constexpr const char* kOther = "/data/other";

bool SettingsFile(const char* path) { return std::string_view(path).starts_with("/data/settings"); }

// Each door a module's file commit goes through, writing `text` to the path (or removing it).
struct Writer {
  const char* name;
  std::function<int(const char* path)> write;
  bool removes = false;
};

const Writer kWriters[] = {
    {"write_file", [](const char* p) { return kzr_system_write_file(p, "new"); }},
    {"write_logged", [](const char* p) { return kzr_system_write_logged(p, "new"); }},
    {"write_private_file", [](const char* p) { return kzr_system_write_private_file(p, "new"); }},
    {"writer_file_conte", [](const char* p) { return kzr_writer_file_conte(p, "new"); }},
    {"replace_file", [](const char* p) { return kzr_system_replace_file(p, "new", 3); }},
    {"replace_file_from",
     [](const char* p) {
       int fds[2];
       if (pipe(fds) != 0) return -2;
       const bool put = write(fds[1], "new", 3) == 3;
       close(fds[1]);
       const int rc = put ? kzr_system_replace_file_from(p, fds[0], 16) : -2;
       close(fds[0]);
       return rc;
     }},
    {"remove_file", [](const char* p) { return kzr_system_remove_file(p); }, true},
};

class SettingsSeal : public TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    std::filesystem::create_directories(kzr_root_path("/data/settings"));
  }
  // What each writer leaves at each path, from "old".
  void ExpectWriters(bool settings_refused, const char* who) {
    for (const Writer& w : kWriters) {
      for (const char* path : {kSetting, kOther}) {
        SCOPED_TRACE(std::string(who) + ": " + w.name + " " + path);
        Write(path, "old");
        const bool refused = settings_refused && path == kSetting;
        EXPECT_EQ(w.write(path), refused ? -1 : 0);
        const std::string done = w.removes ? "" : "new";
        EXPECT_EQ(Exists(path) ? Slurp(path) : "", refused ? "old" : done);
      }
    }
    kzr_settings_commit database(nullptr);
    EXPECT_EQ(database.ok(), !settings_refused) << who;
  }
  // Runs fn on a thread of its own, as another module's thread.
  static void OnAnotherThread(const std::function<void()>& fn) { std::thread(fn).join(); }
};

TEST_F(SettingsSeal, OnlyTheReplacingThreadWritesSettingsWhileSealed) {
  ASSERT_NO_FATAL_FAILURE(ExpectWriters(false, "open"));
  kzr_settings_seal(SettingsFile);
  EXPECT_TRUE(kzr_settings_sealed());
  ASSERT_NO_FATAL_FAILURE(ExpectWriters(false, "the replacing thread"));
  OnAnotherThread([this] { ExpectWriters(true, "another thread"); });
  // A replacement refused before it changed anything opens the settings again.
  kzr_settings_seal_end(false);
  EXPECT_FALSE(kzr_settings_sealed());
  OnAnotherThread([this] { ExpectWriters(false, "another thread, opened again"); });
}

// A writer's check and write are one step: once its commit was allowed, the seal waits for it.
TEST_F(SettingsSeal, ACommitInFlightFinishesBeforeTheSealFalls) {
  std::atomic<bool> sealing{false};
  std::thread module;
  {
    kzr_settings_commit commit(kSetting);
    ASSERT_TRUE(commit.ok());
    module = std::thread([&] {
      sealing = true;
      kzr_settings_seal(SettingsFile);
      kzr_settings_seal_end(false);
    });
    while (!sealing.load()) std::this_thread::yield();
    // However long the commit takes, the settings are not sealed under it.
    for (int i = 0; i < 2000; i++) {
      ASSERT_FALSE(kzr_settings_sealed()) << i;
      std::this_thread::yield();
    }
  }
  module.join();
}

// Once a replacement took the settings they stay sealed until the reboot: a later replacement
// that fails does not open them.
TEST_F(SettingsSeal, ReplacedSettingsStaySealedUntilTheReboot) {
  kzr_settings_seal(SettingsFile);
  kzr_settings_seal_end(true);
  OnAnotherThread([] {
    kzr_settings_seal(SettingsFile);
    kzr_settings_seal_end(false);
  });
  EXPECT_TRUE(kzr_settings_sealed());
  ASSERT_NO_FATAL_FAILURE(ExpectWriters(true, "after the replacement"));
}

}  // namespace
