/*
 * Runs the early initialisation, then probes the upper edge of each listed module's id range: id
 * count - 1 has to be listed and id count must not be, so a list that is one entry too long or too
 * short fails.
 */
#include <gtest/gtest.h>

#include "kzr_common/kzr_oem_ind.h"
#include "kzr_main/kzr_main.h"
#include "test_root.h"

namespace {

class EarlyInit : public TestRoot {};

// After early initialisation every publishing module takes exactly its own ids.
TEST_F(EarlyInit, RegistersEachModulesPublisherCount) {
  kzr_thread_info_lock_init();
  kzr_oem_early_init();
  const struct {
    int32_t module;
    int32_t count;  // 0: no list
  } lists[] = {
      {MODULE_SOCK, 1},    {MODULE_SMS, 5},          {MODULE_USIM, 3},    {MODULE_CONNECTION, 4},
      {MODULE_PROFILE, 2}, {MODULE_NETWORK, 17},     {MODULE_WIFI, 11},   {MODULE_ROUTER, 1},
      {MODULE_SYS, 2051},  {MODULE_MISC, 1},         {MODULE_CHG, 3},     {MODULE_KEY, 4},
      {MODULE_TIME, 1},    {MODULE_USAGE, 4},        {MODULE_3GDIAL, 13}, {MODULE_LED, 0},
      {MODULE_FOTA, 0},    {MODULE_INPUT_LISTEN, 0}, {MODULE_MAIN, 0}};
  for (const auto& l : lists) {
    if (l.count > 0) {
      // MODULE_SMS with its 5 ids is probed at 4 here and at 5 below; a count of 0 leaves just the
      // probe of id 0.
      ind_data last = {l.module, l.count - 1, nullptr, 0};
      EXPECT_TRUE(kzr_oem_ind_listed(&last)) << l.module;
    }
    ind_data past = {l.module, l.count, nullptr, 0};
    EXPECT_FALSE(kzr_oem_ind_listed(&past)) << l.module;
  }
}

}  // namespace
