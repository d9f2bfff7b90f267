#include <cstring>
#include <string>

#include "kzr_modules/system/kzr_sys_al.h"
#include "sys_test_root.h"

namespace {

class SysAl : public SysRoot {};

TEST_F(SysAl, ModemModeReadIsRangeChecked) {
  Sim(R"({"cmd":"set","state":{"dms":{"operating_mode":8}}})");
  int mode = -5;
  EXPECT_EQ(kzr_sys_al_get_modem_mode(&mode), 0);
  EXPECT_EQ(mode, 8);
  // An answer beyond the modes the layer knows leaves the caller's value.
  Sim(R"({"cmd":"answer","service":"dms","msg_id":45,"hex":"000000000000000009000000"})");
  std::string log = Logged([&] { EXPECT_EQ(kzr_sys_al_get_modem_mode(&mode), -1); });
  EXPECT_NE(log.find("Error, unknown modem mode(mode:9)."), std::string::npos) << log;
  EXPECT_EQ(mode, 8);
  Sim(R"({"cmd":"fail","service":"dms","msg_id":45})");
  EXPECT_EQ(kzr_sys_al_get_modem_mode(&mode), -1);
  EXPECT_EQ(mode, 8);
}

TEST_F(SysAl, ModemModeOutOfRangeSendsNothing) {
  Requests();
  EXPECT_EQ(kzr_sys_al_set_modem_mode(9), -1);
  EXPECT_EQ(kzr_sys_al_set_modem_mode(static_cast<unsigned>(-1)), -1);
  EXPECT_TRUE(Requests("dms").empty());
  EXPECT_EQ(kzr_sys_al_set_modem_mode(KZR_SYS_MODEM_MODE_LOW_POWER), 0);
  EXPECT_EQ(State("dms", "operating_mode"), "1");
  Sim(R"({"cmd":"fail","service":"dms","msg_id":46})");
  EXPECT_EQ(kzr_sys_al_set_modem_mode(KZR_SYS_MODEM_MODE_ONLINE), -1);
  EXPECT_EQ(State("dms", "operating_mode"), "1");
}

TEST(SysAlData, TheModemOffersNoDataAndRecordsStayAsTheyWere) {
  EXPECT_FALSE(kzr_sys_al_has_modem_data());
  for (auto fn : {kzr_sys_al_get_modem_backup_data, kzr_sys_al_set_modem_restore_data,
                  kzr_sys_al_set_modem_reset_data}) {
    kzr_sys_modem_backup_data record;
    memset(&record, 0xA5, sizeof record);
    kzr_sys_modem_backup_data before = record;
    EXPECT_EQ(fn(&record), -1);
    EXPECT_EQ(memcmp(&record, &before, sizeof record), 0);
    EXPECT_EQ(fn(nullptr), -1);
  }
  EXPECT_EQ(kzr_sys_al_set_dt_efs(1), -1);
}

TEST(SysAlData, SvnIsRaisedDigitByDigit) {
  struct Case {
    const char* svn;
    int delta;
    const char* after;
  } cases[] = {
      {"01", 23, "24"}, {"01", 100, "01"}, {"01", -1, "01"}, {"01", 0, "01"}, {"09", 1, "0:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.delta));
    char svn[3];
    memcpy(svn, c.svn, sizeof svn);
    EXPECT_EQ(kzr_sys_al_set_modem_imeisv_svn_value(svn, c.delta), -1);
    EXPECT_STREQ(svn, c.after);
  }
}

}  // namespace
