// The network module's custom-name step called from two threads at once: each call splits the
// configured lists into storage of its own, so neither sees the other's half-built lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "kzr_modules/network/kzr_nw.h"

namespace {

TEST(NwCustomName, TwoThreadsEachGetTheirOwnLists) {
  kzr_nw_cache* c = kzr_nw_get_local_cache();
  memset(c, 0, sizeof *c);
  strcpy(c->settings.custom_plmn, "23430,33420,26201,26202");
  strcpy(c->settings.custom_plmn_name, "One,Two,Three,Four");
  strcpy(c->settings.custom_sim_plmn, "310410,310410");
  strcpy(c->settings.custom_sim_plmn_name, "Guest One,Guest Two");
  c->sim_plmn = 310410;
  auto run = [](int32_t plmn, const char* expected) {
    for (int i = 0; i < 2000; i++) {
      char name[KZR_NW_NAME_SIZE] = "Before";
      (void)kzr_nw_custom_nw_name("", plmn, name);  // the name it leaves is what is checked
      ASSERT_STREQ(name, expected) << plmn;
    }
  };
  std::thread a(run, 33420, "Guest Two");
  std::thread b(run, 26202, "Four");
  a.join();
  b.join();
}

}  // namespace
