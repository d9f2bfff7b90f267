/*
 * Drives the watchdog by hand, pass by pass, against the table row of the SMS module and reads
 * back the log file it writes. A record pass counts down and reports, a notify pass pings, and a
 * live module answers by setting its kicked flag.
 */
#include <gtest/gtest.h>

#include "kzr_common/kzr_oem_soft_dog.h"
#include "test_module.h"
#include "test_root.h"

namespace {

// Ends in its newline, so two reports compare as plain concatenation. The count printed is the
// full 5.
const std::string kWarning =
    "WARNING Thread thread_sms is long time without kicked dog! dog_count = 0x5\n";

class SoftDog : public TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    kzr_thread_info_lock_init();
    row_ = kzr_thread_base_module_get(MODULE_SMS);
  }
  // Belongs to the thread table, not to the fixture. A running module changes it from its own
  // thread, hence the atomic loads.
  kzr_thread_base* row_;
};

TEST_F(SoftDog, SilentThreadIsReportedEveryFifthPass) {
  kzr_oem_soft_dog_file_init();
  EXPECT_EQ(Slurp(KZR_SOFT_DOG_FILE), "");
  kzr_soft_dog_register_monitor(row_);
  EXPECT_EQ(row_->dog_count.load(), 5u);
  // From a count of 5, four passes stay silent; the fifth writes the line and reloads 5.
  for (int pass = 1; pass <= 4; pass++) kzr_oem_soft_dog_record();
  EXPECT_EQ(Slurp(KZR_SOFT_DOG_FILE), "");
  kzr_oem_soft_dog_record();
  EXPECT_EQ(Slurp(KZR_SOFT_DOG_FILE), kWarning);
  EXPECT_EQ(row_->dog_count.load(), 5u);
  for (int pass = 1; pass <= 5; pass++) kzr_oem_soft_dog_record();
  EXPECT_EQ(Slurp(KZR_SOFT_DOG_FILE), kWarning + kWarning);
}

TEST_F(SoftDog, RunningModuleAnswersPingsAndIsNeverReported) {
  kzr_oem_soft_dog_file_init();
  test_module_register(MODULE_SMS, {});
  ASSERT_TRUE(eventually([this] { return row_->monitored.load() == 1; }));
  // Twelve passes span two full counts of 5, so a module whose answers did not count would be
  // reported twice.
  for (int pass = 0; pass < 12; pass++) {
    kzr_oem_soft_dog_record();
    kzr_oem_soft_dog_notify();
    // Without this wait the passes could outrun the module's thread and count it as silent.
    ASSERT_TRUE(eventually([this] { return row_->kicked.load() == 1; }));
  }
  EXPECT_EQ(Slurp(KZR_SOFT_DOG_FILE), "");
  EXPECT_EQ(row_->dog_count.load(), 5u);
}

TEST_F(SoftDog, PingOutsideTheTableFails) {
  EXPECT_EQ(kzr_oem_send_softdog_signal(25), -1);
  EXPECT_EQ(kzr_oem_send_softdog_signal(MODULE_WIFI), -1);  // not registered
}

TEST_F(SoftDog, RecordFileIsPreparedBySize) {
  // The limit is 102400 bytes: one byte more empties the file, exactly that many keeps it and
  // appends the separator.
  Write(KZR_SOFT_DOG_FILE, std::string(102401, 'x'));
  kzr_oem_soft_dog_file_init();
  EXPECT_EQ(Slurp(KZR_SOFT_DOG_FILE), "");
  std::string full(102400, 'x');
  Write(KZR_SOFT_DOG_FILE, full);
  kzr_oem_soft_dog_file_init();
  EXPECT_EQ(Slurp(KZR_SOFT_DOG_FILE), full + "========here is new log=======\n");
}

TEST_F(SoftDog, MissingFileSuppressesTheWarningButReloadsTheCount) {
  kzr_soft_dog_register_monitor(row_);
  for (int pass = 1; pass <= 5; pass++) kzr_oem_soft_dog_record();
  EXPECT_FALSE(Exists(KZR_SOFT_DOG_FILE));
  EXPECT_EQ(row_->dog_count.load(), 5u);
}

}  // namespace
