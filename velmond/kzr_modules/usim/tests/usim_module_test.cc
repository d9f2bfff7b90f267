#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "kzr_common/kzr_oem_ind.h"
#include "kzr_db.h"
#include "kzr_modules/usim/kzr_usim.h"
#include "kzr_qmi/kzr_qmi_uim.h"
#include "kzr_test_dirs.h"
#include "modem_sim.h"
#include "test_module.h"
#include "test_root.h"

namespace {

// A scratch root with the shipped settings tables.
class UsimRoot : public TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    std::string defaults = kzr_root_path("/kzr-resource/resource/sqlite3/default");
    std::filesystem::create_directories(defaults);
    for (const auto& e :
         std::filesystem::directory_iterator(kzr_test_source_dir() + "/resources/db"))
      std::filesystem::copy(e.path(), defaults + "/" + e.path().filename().string());
    kzr_qmi_uim_read_retry_ms = 0;
  }
  void TearDown() override {
    kzr_db_close_sqlite();
    modem_sim_stop();
    TestRoot::TearDown();
  }
};

TEST_F(UsimRoot, RememberedPinIsEncryptedUnderAKeyOutsideTheDatabase) {
  // Eight digits: four would turn up by chance in the sealed value's hex about once in a
  // thousand runs.
  ASSERT_EQ(kzr_usim_pin_store("86420753"), 0);
  char pin[16] = {};
  ASSERT_EQ(kzr_usim_pin_load(pin, sizeof pin), 0);
  EXPECT_STREQ(pin, "86420753");
  char stored[128] = {};
  ASSERT_EQ(kzr_db_get_value("sim_userdata", "PINCode", stored, KZR_DB_TYPE_STRING, sizeof stored),
            0);
  EXPECT_EQ(std::string(stored).find("86420753"), std::string::npos);
  EXPECT_EQ(std::string(stored).rfind("gcm1:", 0), 0u);
  // The key is a file of its own, readable by the daemon alone.
  auto perms = std::filesystem::status(kzr_root_path("/usr/oem/kzr_usim_pin.key")).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Another device's key (or a changed text) reads nothing.
  std::filesystem::remove(kzr_root_path("/usr/oem/kzr_usim_pin.key"));
  EXPECT_EQ(kzr_usim_pin_load(pin, sizeof pin), -1);
  ASSERT_EQ(kzr_db_update_value("sim_userdata", "PINCode", " ", KZR_DB_TYPE_STRING), 0);
  EXPECT_EQ(kzr_usim_pin_load(pin, sizeof pin), -1);  // forgotten
}

// A key file cut short by a power cut, or of any other size, is no key: a new one is made (the PIN
// stored under the old one is lost), and a store that cannot write its key fails.
TEST_F(UsimRoot, KeyFileOfTheWrongSizeIsReplacedAndAFailedStoreIsReported) {
  const std::string key_path = kzr_root_path("/usr/oem/kzr_usim_pin.key");
  ASSERT_EQ(kzr_usim_pin_store("8642"), 0);
  for (size_t size : {0, 31, 33}) {
    std::filesystem::resize_file(key_path, size);
    char pin[16] = {};
    EXPECT_EQ(kzr_usim_pin_load(pin, sizeof pin), -1) << size;
    EXPECT_EQ(std::filesystem::file_size(key_path), 32u) << size;
    ASSERT_EQ(kzr_usim_pin_store("1357"), 0) << size;
    ASSERT_EQ(kzr_usim_pin_load(pin, sizeof pin), 0) << size;
    EXPECT_STREQ(pin, "1357");
  }
  std::filesystem::remove(key_path);
  std::filesystem::create_directory(key_path);  // nothing can be written there
  EXPECT_EQ(kzr_usim_pin_store("2468"), -1);
  std::filesystem::remove(key_path);
}

TEST(Ussd, TextConversionFollowsTheCodingAndStaysInItsField) {
  kzr_ussd_info info = {};
  const uint8_t hi[] = {0x48, 0x69, 0xE9};
  EXPECT_EQ(webs_ussd_receive_data_convert_to_utf8(&info, hi, 3, KZR_USSD_MODE_8BIT), 0);
  EXPECT_STREQ(info.UssdContent, "Hi\xc3\xa9");
  EXPECT_EQ(info.UssdContentLen, 4);
  const uint8_t ucs2[] = {0x00, 0x05, 0x20, 0xAC, 0x00};  // an odd last byte has no partner
  EXPECT_EQ(webs_ussd_receive_data_convert_to_utf8(&info, ucs2, 5, KZR_USSD_MODE_UCS2), 0);
  EXPECT_STREQ(info.UssdContent, " \xe2\x82\xac");
  EXPECT_EQ(info.UssdContentLen, 4);
  uint8_t wide[182];
  for (size_t i = 0; i < sizeof wide; i += 2) wide[i] = 0x20, wide[i + 1] = 0xAC;  // 91 x "€"
  EXPECT_EQ(webs_ussd_receive_data_convert_to_utf8(&info, wide, sizeof wide, KZR_USSD_MODE_UCS2),
            0);
  EXPECT_EQ(info.UssdContentLen, 183);  // 61 whole characters, then the terminator
  EXPECT_EQ(info.UssdContent[183], '\0');
  // UCS-2 goes through the SMS conversion: a surrogate pair is one character, a lone one U+FFFD.
  const uint8_t emoji[] = {0xD8, 0x3D, 0xDE, 0x00, 0xDE, 0x00};
  EXPECT_EQ(webs_ussd_receive_data_convert_to_utf8(&info, emoji, 6, KZR_USSD_MODE_UCS2), 0);
  EXPECT_STREQ(info.UssdContent, "\xF0\x9F\x98\x80\xEF\xBF\xBD");
  EXPECT_EQ(info.UssdContentLen, 7);
  EXPECT_EQ(webs_ussd_receive_data_convert_to_utf8(&info, hi, 2, 5), -1);
  EXPECT_EQ(info.UssdContentLen, 0);
}

TEST(UsimMsisdn, ServiceNumbersAreShownInInternationalForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"447700900123", "+447700900123"},   {"0447700900123", "+0447700900123"},
      {"00447700900123", "+447700900123"}, {"+447700900123", "+447700900123"},
      {"0612345678", "0612345678"},        {"33612345678", "33612345678"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(kzr_usim_msisdn_display(in), out) << in;
}

TEST(UsimDiag, CardStatusAnswerRecord) {
  const uint8_t other[2] = {0x4B, 3};
  uint8_t resp[38], len = 99;
  EXPECT_EQ(kzr_usim_diag_process(other, resp, &len), 0);
  EXPECT_EQ(len, 0);
}

// The SIM information indication, as a subscribing module receives it.
struct Received {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<kzr_usim_info_ind_data> infos;
};
Received* g_received;

int on_info(ind_data* ind, test_module_ctx*) {
  std::lock_guard<std::mutex> lock(g_received->mu);
  kzr_usim_info_ind_data data;
  EXPECT_EQ(ind->len, sizeof data);
  memcpy(&data, ind->data, sizeof data);
  g_received->infos.push_back(data);
  g_received->cv.notify_all();
  return 0;
}
const kzr_module_ind kInfoRow[] = {KZR_IND(MODULE_USIM, KZR_USIM_INFO_IND, on_info)};
const kzr_ind_cb_row kInfoSub = {MODULE_USIM, KZR_USIM_INFO_IND, nullptr};

TEST_F(UsimRoot, SimInformationIsPublishedAtStartAndOnEveryCardChange) {
  Received received;
  g_received = &received;
  kzr_thread_info_lock_init();
  ASSERT_EQ(kzr_usim_early_init(), 0);
  test_module_register(MODULE_SMS, {.inds = kInfoRow});
  ASSERT_EQ(kzr_oem_register_ind_cb(&kInfoSub, MODULE_SMS), 0);
  ASSERT_EQ(kzr_usim_init(), 0);
  auto nth = [&](size_t n) {
    std::unique_lock<std::mutex> lock(received.mu);
    EXPECT_TRUE(received.cv.wait_for(lock, std::chrono::seconds(5),
                                     [&] { return received.infos.size() >= n; }));
    return received.infos.size() >= n ? received.infos[n - 1] : kzr_usim_info_ind_data{};
  };
  kzr_usim_info_ind_data first = nth(1);
  EXPECT_EQ(first.card_state, 7);
  EXPECT_STREQ(first.imsi, "208080460722531");
  EXPECT_STREQ(first.plmn, "20808");
  EXPECT_STREQ(first.spn, "Kzr Mobile");
  EXPECT_STREQ(first.pnn, "KzrNet");
  ASSERT_EQ(modem_sim_command(R"({"cmd":"set","state":{"uim":{"card":"absent"}}})"),
            R"({"ok":true})");
  kzr_usim_info_ind_data removed = nth(2);
  EXPECT_EQ(removed.card_state, 0);
  EXPECT_STREQ(removed.imsi, "");  // nothing of the card that went
  EXPECT_STREQ(removed.spn, "");
  // Another card: its own identity only.
  ASSERT_EQ(modem_sim_command(R"({"cmd":"set","state":{"uim":{"card":"present","files":)"
                              R"({"imsi":"0829208001000000F0","spn":null}}}})"),
            R"({"ok":true})");
  kzr_usim_info_ind_data swapped = nth(3);
  EXPECT_EQ(swapped.card_state, 7);
  EXPECT_STREQ(swapped.imsi, "20208100000000");
  EXPECT_STREQ(swapped.spn, "");

  uint8_t req[2] = {0x4B, 0}, resp[38] = {}, len = 0;
  EXPECT_EQ(kzr_usim_diag_process(req, resp, &len), 0);
  EXPECT_EQ(len, 11);
  EXPECT_STREQ(reinterpret_cast<char*>(resp + 6), "READY");
  EXPECT_EQ(resp[2], 5);
}

}  // namespace
