// The profile module against the modem simulator: the data service client started, the module's
// publisher list registered and a test subscriber that collects every {MODULE_PROFILE,
// KZR_PROFILE_SET_IND} record. The module's functions run on the test's thread.
#pragma once

#include <cstring>
#include <vector>

#include "kzr_common/kzr_oem_ind.h"
#include "kzr_modules/profile/kzr_profile.h"
#include "kzr_modules/profile/tests/profile_root.h"
#include "kzr_qmi/kzr_qmi_wds.h"
#include "test_module.h"

inline Seen<kzr_profile_info>* g_published;

inline int on_published(ind_data* ind, test_module_ctx*) {
  EXPECT_EQ(ind->len, sizeof(kzr_profile_info));
  kzr_profile_info p = {};
  memcpy(&p, ind->data, sizeof p);
  g_published->Add(p);
  return 0;
}

inline const kzr_module_ind kPublishedRow[] = {
    KZR_IND(MODULE_PROFILE, KZR_PROFILE_SET_IND, on_published)};

class ProfileModem : public ProfileFixture<ModemTest> {
 protected:
  void SetUp() override {
    ProfileFixture<ModemTest>::SetUp();
    g_published = &published_;
    kzr_thread_info_lock_init();
    ASSERT_EQ(kzr_profile_thread_early_init(), 0);
    test_module_register(MODULE_SMS, {.inds = kPublishedRow});
    const kzr_ind_cb_row sub = {MODULE_PROFILE, KZR_PROFILE_SET_IND, nullptr};
    ASSERT_EQ(kzr_oem_register_ind_cb(&sub, MODULE_SMS), 0);
    ASSERT_EQ(wds_qmi_init(), 0);
    Requests("wds");
  }
  void TearDown() override {
    ProfileFixture<ModemTest>::TearDown();
    wds_qmi_handle = nullptr;
  }
  // The records published since the last call. Publishes a marker record and waits for it, so
  // every record published before has arrived too.
  std::vector<kzr_profile_info> Published() {
    kzr_profile_info marker = {};
    EXPECT_EQ(kzr_str_copy(marker.name, sizeof marker.name, "test marker"), 0);
    EXPECT_EQ(kzr_profile_indication_broadcast_current_profile(&marker), 0);
    EXPECT_TRUE(published_.WaitFor(
        [](const kzr_profile_info& p) { return strcmp(p.name, "test marker") == 0; }));
    std::vector<kzr_profile_info> out;
    {
      std::lock_guard<std::mutex> lock(published_.mu);
      out = published_.items;
    }
    published_.Clear();
    out.pop_back();
    return out;
  }
  // Modify requests (0x28) the modem took since the last call.
  static size_t ModemWrites() {
    size_t n = 0;
    for (int id : RequestIds("wds")) n += id == 0x28;
    return n;
  }
  static std::string ModemProfile1(const char* member) {
    return State({"wds", "profiles", "1", member});
  }
  Seen<kzr_profile_info> published_;
};
