// The card's power file and the module's dispatcher, in process.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kzr_modules/3gdial/kzr_3gdial.h"
#include "kzr_modules/3gdial/kzr_3gdial_reference_ril.h"
#include "kzr_modules/3gdial/tests/dial_test.h"

namespace {

class RilPower : public DialTest {
 protected:
  void SetUp() override {
    DialTest::SetUp();
    // Only the directory is made; the power file itself has to come from the code under test.
    std::filesystem::create_directories(
        std::filesystem::path(kzr_root_path(KZR_ECARD_POWER_FILE)).parent_path());
  }
};

TEST_F(RilPower, WritesByWayModeAndState) {
  struct Case {
    int way;
    int32_t mode;
    uint32_t state;
    const char* written;  // "" for nothing
  };
  // The same way writes different values depending on mode and state: way 0 gives "10" in mode 0
  // but "2" in mode 1, and nothing in mode 1 when the card is unavailable. A way other than 0 and
  // 1 writes nothing.
  const Case cases[] = {
      {1, 0, ECARD_STATE_PORT_OPEN, "9\n"},   {1, 4, ECARD_STATE_NONE, "1\n"},
      {1, 4, ECARD_STATE_UNAVAILABLE, "1\n"}, {1, 4, ECARD_STATE_PORT_OPEN, ""},
      {0, 0, ECARD_STATE_NONE, "10\n"},       {0, 1, ECARD_STATE_SIM_READY, "2\n"},
      {0, 1, ECARD_STATE_PORT_OPEN, "2\n"},   {0, 1, ECARD_STATE_UNAVAILABLE, ""},
      {7, 0, ECARD_STATE_NONE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "way " << c.way << " mode " << c.mode << " state " << c.state);
    // A missing file reads as "", so removing it first keeps the previous case's value from
    // passing for a new write.
    std::filesystem::remove(kzr_root_path(KZR_ECARD_POWER_FILE));
    g_ecard_off_mode = c.mode;
    set_ecard_state(c.state);
    power_ecard(c.way);
    EXPECT_EQ(Slurp(KZR_ECARD_POWER_FILE), c.written);
  }
  // Both values are global to the process, so they are put back for the tests that follow.
  g_ecard_off_mode = 4;
  set_ecard_state(ECARD_STATE_NONE);
}

TEST_F(RilPower, OwnIndicationIsLoggedAndFreed) {
  cmd_q_data* item = kzr_malloc_cmd_q_data(E_KZR_CMD_IND);
  auto* ind = static_cast<ind_data*>(item->data);
  ind->module_id = MODULE_3GDIAL;
  ind->ind_id = KZR_3GDIAL_ON_REQUEST_IND;
  // The dispatcher takes over the item and frees it, so the test must not touch item or ind
  // afterwards. The cast is needed because the record is handed out as const.
  EXPECT_EQ(kzr_oem_module_cmd_proc(const_cast<kzr_oem_module*>(kzr_3gdial_module_record()), item),
            0);
  EXPECT_TRUE(Logged("morbanel ind = 0"));
}

}  // namespace
