// The LED module in-process: its frame, the wake lock, the delayed power-off and the LED buffer
// over the "led" stand-in, whose log shows every bitmap written.
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/led/kzr_led.h"
#include "kzr_timer.h"
#include "led_test_root.h"
#include "test_module.h"

namespace {

namespace fs = std::filesystem;

// Drives the LED module through its public calls and checks what comes out: answers to requests,
// the files under /sys/power, the power-off and the bitmaps sent to the LEDs. The buffer tests
// build on state: each call changes a buffer and a set of modes that decide whether the buffer, a
// masked part of it, zero or nothing is written. Written() returns the lines added since its last
// call, so it also serves to discard earlier output.
class Led : public LedRoot {
 protected:
  Led() : LedRoot("0.001") {}  // timers expire only through the test hook
  void SetUp() override {
    LedRoot::SetUp();
    fs::create_directories(root_ + "/sys/class/leds/red");
  }
};

TEST_F(Led, RequestsAndIndicationsAreAnsweredAndFreed) {
  kzr_thread_info_lock_init();
  ASSERT_EQ(kzr_led_thread_early_init(), 0);
  ASSERT_EQ(kzr_led_thread_init(), 0);
  for (int32_t act : {0, 3}) {
    // Starts at 1, which is not the expected answer, so the wait below can tell an answer from
    // none. It travels as user_data because the callback is a plain function pointer and cannot
    // capture it.
    auto* done = new std::atomic<int32_t>{1};
    cmd_q_data* item = kzr_malloc_cmd_q_data(E_KZR_CMD_REQ);
    item->src_m_id = MODULE_MAIN;
    item->dest_m_id = MODULE_LED;
    item->act_id = act;
    auto* data = static_cast<cmd_data*>(item->data);
    data->user_data = done;
    data->cb = [](cmd_q_data* it, void* d) {
      static_cast<std::atomic<int32_t>*>(d)->store(static_cast<cmd_data*>(it->data)->error_code);
    };
    kzr_oem_send_cmd(item);
    EXPECT_TRUE(eventually([done] { return done->load() != 1; }));
    EXPECT_EQ(done->load(), -1);  // no operation: a failure, never success
    kzr_free_cmd_q_data(item);
    delete done;
  }
  // No object was registered, so the handle matches none. Its four bytes pass the length check of
  // the SYNC handler, and the barrier shows that the thread goes on serving afterwards.
  uint32_t handle = 7;
  const ind_data ind = {MODULE_LED, KZR_LED_SYNC_IND, &handle, sizeof handle};
  kzr_oem_ind(&ind);
  EXPECT_TRUE(test_module_barrier(MODULE_LED));
}

TEST_F(Led, DisabledModuleStartsNothing) {
  kzr_thread_base_module_get(MODULE_LED)->disabled = 1;
  EXPECT_EQ(kzr_led_thread_early_init(), -1);
  EXPECT_EQ(kzr_led_thread_init(), -1);
}

// Needs the wake-lock state and the autosleep flag at their start values, which last as long as
// the process. State 2 is refused before a file is touched; the first valid call also sets up
// autosleep.
TEST_F(Led, WakeLockAndAutosleep) {
  EXPECT_EQ(kzr_led_change_wakeup_source(2), -1);
  EXPECT_FALSE(Exists("/sys/power/wake_lock"));
  EXPECT_EQ(kzr_led_change_wakeup_source(0), 0);
  EXPECT_EQ(Slurp("/sys/power/wake_lock"), "led_wakelock\n");
  EXPECT_EQ(Slurp("/sys/power/autosleep"), "mem\n");
  // Removed so that a repeated write would be seen as the file coming back.
  fs::remove(kzr_root_path("/sys/power/wake_lock"));
  EXPECT_EQ(kzr_led_change_wakeup_source(0), 0);
  EXPECT_FALSE(Exists("/sys/power/wake_lock"));  // the same state writes nothing
  EXPECT_EQ(kzr_led_change_wakeup_source(1), 0);
  EXPECT_EQ(Slurp("/sys/power/wake_unlock"), "led_wakelock\n");
}

TEST_F(Led, AutosleepThatCannotBeSetFailsEverySwitch) {
  fs::create_directories(kzr_root_path("/sys/power/autosleep"));  // a directory: the write fails
  // The second pass shows that a failed set-up is not remembered as done: the lock file is written
  // anew each time, and the release is not reached.
  for (int i = 0; i < 2; i++) {
    fs::remove(kzr_root_path("/sys/power/wake_lock"));
    EXPECT_EQ(kzr_led_change_wakeup_source(1), -1);
    EXPECT_EQ(Slurp("/sys/power/wake_lock"), "led_wakelock\n");  // set-up tried again first
    EXPECT_FALSE(Exists("/sys/power/wake_unlock"));
  }
}

TEST_F(Led, DelayedShutdown) {
  EXPECT_EQ(kzr_led_indication_delay_shutdown(1500), 0);
  // 1 s and 500000000 ns: not at 1.4 s, by 1.6 s.
  ASSERT_EQ(kzr_timer_test_advance(1, 400000000), 0);
  EXPECT_FALSE(PoweredOff());
  ASSERT_EQ(kzr_timer_test_advance(0, 200000000), 0);
  EXPECT_TRUE(PoweredOff());
  // Empties the record of the first power-off, so the next check can see the second one alone.
  // With 0 ms there is no timer to advance.
  Write("/var/host_actions", "");
  EXPECT_EQ(kzr_led_indication_delay_shutdown(0), 0);
  EXPECT_TRUE(PoweredOff());
}

TEST_F(Led, BufferStatesDecideWhatIsShown) {
  // The steps share one buffer and run in order. It goes from 0x5 to (0x5 & ~0x3) | 0x2 = 0x6, and
  // to 0x7 by the merge during the test, which shows later as 0x4 under the standby mask. A step
  // moved or removed changes the lines expected after it.
  struct Step {
    const char* what;
    std::function<int()> act;
    Lines written;
  } steps[] = {
      {"merge", [] { return kzr_led_buffer_update(0x5, 0x7); }, {"0x5"}},
      {"merge under a mask", [] { return kzr_led_buffer_update(0x2, 0x3); }, {"0x6"}},
      {"mask 0 still writes", [] { return kzr_led_buffer_update(0xff, 0); }, {"0x6"}},
      {"test mode goes dark", [] { return kzr_led_buffer_set_test_mode(1); }, {"0x0"}},
      {"merges during the test", [] { return kzr_led_buffer_update(0x1, 0x1); }, {}},
      {"the same mode again", [] { return kzr_led_buffer_set_test_mode(1); }, {}},
      {"standby with mask 0x4",
       [] {
         kzr_led_buffer_set_standby_mask(0x4, 0x4);
         return kzr_led_buffer_set_standby(1);
       },
       {}},
      {"test over shows the buffer in standby",
       [] { return kzr_led_buffer_set_test_mode(0); },
       {"0x4"}},
      {"standby mask 0: dark",
       [] {
         kzr_led_buffer_clear_standby_mask(0x4);
         return kzr_led_buffer_flush();
       },
       {"0x0"}},
      {"leaving standby", [] { return kzr_led_buffer_set_standby(0); }, {"0x7"}},
      {"power saving",
       [] {
         kzr_led_buffer_set_power_saving(1);
         return kzr_led_buffer_flush();
       },
       {"0x0"}},
      {"frozen for power-off",
       [] {
         // Power saving ends first, so the freeze is tested alone. The merge is still kept: 0x7
         // becomes 0xf unseen, and the fast write then shows 0xf | 0x10 = 0x1f.
         kzr_led_buffer_set_power_saving(0);
         kzr_led_buffer_set_poweroff(1);
         return kzr_led_buffer_update(0x8, 0x8);
       },
       {}},
      {"fast animation after the freeze",
       [] { return kzr_led_buffer_update_6S(0x10, 0x10); },
       {"0x1f"}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(s.act(), 0);
    EXPECT_EQ(Written(), s.written);
  }
  // Power saving released the lock; standby left it alone.
  EXPECT_EQ(Slurp("/sys/power/wake_unlock"), "led_wakelock\n");
  EXPECT_EQ(Slurp("/sys/class/leds/red/brightness"), "");  // no names given: nothing per LED
}

TEST_F(Led, AutoStandbyAndPowerSavingSetting) {
  ASSERT_EQ(kzr_led_buffer_update(0x3, 0x3), 0);
  Written();
  // No delay: no timer.
  ASSERT_EQ(kzr_led_buffer_set_standby(0), 0);
  ASSERT_EQ(kzr_timer_test_advance(3600, 0), 0);
  EXPECT_EQ(kzr_led_buffer_get_standby(), 0);

  kzr_led_buffer_set_auto_standby_ms(1500);
  // Leaving standby starts the delay, so it has to be set before this call. 1500 ms lies between
  // the 1.4 s and 1.6 s checked below.
  ASSERT_EQ(kzr_led_buffer_set_standby(0), 0);
  ASSERT_EQ(kzr_timer_test_advance(1, 400000000), 0);
  EXPECT_EQ(kzr_led_buffer_get_standby(), 0);
  ASSERT_EQ(kzr_timer_test_advance(0, 200000000), 0);
  EXPECT_EQ(kzr_led_buffer_get_standby(), 1);
  Written();

  // Standby not allowed: the LEDs stay lit.
  ASSERT_EQ(kzr_led_buffer_set_power_saving_enable(0), 0);
  // A refused standby still returns 0, so the getter has to tell that it did not happen.
  EXPECT_EQ(kzr_led_buffer_set_standby(1), 0);
  EXPECT_EQ(kzr_led_buffer_get_standby(), 0);
  // Kept in a variable, as a second call would find the log already consumed. The check for lines
  // must come before back(), which is undefined on an empty vector.
  const Lines lit = Written();
  ASSERT_FALSE(lit.empty());
  EXPECT_EQ(lit.back(), "0x3");
}

// A failed load is not final: the first write returns -1, and the same call succeeds once the
// directory is there.
TEST_F(Led, MissingHardwareModuleIsLoadedAtTheNextWrite) {
  fs::remove_all(kzr_root_path("/sys/class/leds"));
  std::string log = kzr_root_path("/data/led.log");
  FILE* f = fopen(log.c_str(), "w");
  kzr_oem_log_set_file(f);
  EXPECT_EQ(kzr_led_buffer_set_stub(0x2), -1);
  // The logger must let go of the file before it is closed, or a later message would go to a
  // closed stream.
  kzr_oem_log_set_file(nullptr);
  fclose(f);
  EXPECT_NE(Slurp("/data/led.log").find("Failed to flush buffer(0x2), rc=-1"), std::string::npos);
  fs::create_directories(kzr_root_path("/sys/class/leds"));
  EXPECT_EQ(kzr_led_buffer_set_stub(0x2), 0);
  EXPECT_EQ(Written(), Lines{"0x2"});
}

}  // namespace
