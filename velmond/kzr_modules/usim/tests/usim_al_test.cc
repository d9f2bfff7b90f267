/*
 * Tests the SIM adapter in two ways. The first tests call its decoders directly with hand-made
 * card states, file bytes and code lists and need no modem. UsimIccid adds a subscriber whose
 * queue shows which country indexes an ICCID publishes. UsimAdapter runs the adapter against the
 * modem simulator: a test sets the simulated card's state, the callbacks store each card event
 * under a lock, and the test waits for an event by its number. Those numbers count from the start
 * of each test, so the steps within a test depend on their order.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_ind.h"
#include "kzr_db.h"
#include "kzr_modules/usim/kzr_usim.h"
#include "kzr_qmi/kzr_qmi_uim.h"
#include "modem_sim.h"
#include "test_module.h"
#include "test_root.h"

namespace {

// A card status with one card and, unless index is 0xFFFF, one application at position 0.
uim_card_status_type_v01 Status(uint32_t card, uint32_t app_state, uint32_t pin_state,
                                uint8_t pin_retries = 3, uint8_t puk_retries = 10,
                                uint32_t app_type = UIM_APP_TYPE_USIM_V01, uint16_t index = 0) {
  // The application record is filled in whatever the index; 0xFFFF and 0x0100 only make
  // index_gw_pri point away from it.
  uim_card_status_type_v01 s = {};
  s.index_gw_pri = index;
  s.card_info_len = 1;
  s.card_info[0].card_state = card;
  s.card_info[0].app_info_len = 1;
  uim_app_info_type_v01& app = s.card_info[0].app_info[0];
  app.app_type = app_type;
  app.app_state = app_state;
  app.pin1.pin_state = pin_state;
  app.pin1.pin_retries = pin_retries;
  app.pin1.puk_retries = puk_retries;
  return s;
}

constexpr uint32_t PRESENT = UIM_CARD_STATE_PRESENT_V01;

// Runs three decoders over each status, since they fail independently: an application being
// "detected" gives no card record, yet its PIN state and diagnostic code 2 are still decoded. The
// expected card is slot, type and state, and the expected PIN is its state, PIN attempts and PUK
// attempts. The three "illegal" rows show that the diagnostic code depends on the PIN as well:
// application state 6 gives 1, 4 or 2 for PIN states 0, 3 and 1.
TEST(UsimCardStatus, DecodesCardPinAndDiagnosticStates) {
  struct {
    const char* name;
    uim_card_status_type_v01 status;
    int rc;  // of the card-info decoder
    card_info card;
    pinlock_info pin;
    int32_t diag;
  } cases[] = {
      {"absent",
       Status(UIM_CARD_STATE_ABSENT_V01, 0, 0, 0, 0, 0, 0xFFFF),
       0,
       {0, 0, 0},
       {0, 0, 0},
       0},
      {"error", Status(UIM_CARD_STATE_ERROR_V01, 7, 2), 0, {0, 2, 0}, {2, 3, 10}, 0},
      {"ready verified", Status(PRESENT, 7, 2), 0, {0, 2, 7}, {2, 3, 10}, 4},
      {"ready pin off", Status(PRESENT, 7, 3), 0, {0, 2, 7}, {3, 3, 10}, 4},
      {"pin required", Status(PRESENT, 2, 1), 0, {0, 2, 2}, {1, 3, 10}, 2},
      {"puk required", Status(PRESENT, 3, 4, 0, 10), 0, {0, 2, 3}, {4, 0, 10}, 3},
      {"blocked for good", Status(PRESENT, 5, 4, 0, 0), 0, {0, 2, 5}, {4, 0, 0}, 3},
      {"blocked for good, pin 5", Status(PRESENT, 5, 5, 0, 0), 0, {0, 2, 5}, {5, 0, 0}, 1},
      {"illegal", Status(PRESENT, 6, 0), 0, {0, 2, 6}, {0, 3, 10}, 1},
      {"illegal pin off", Status(PRESENT, 6, 3), 0, {0, 2, 6}, {3, 3, 10}, 4},
      {"illegal pin asked", Status(PRESENT, 6, 1), 0, {0, 2, 6}, {1, 3, 10}, 2},
      {"sim app", Status(PRESENT, 7, 2, 3, 10, UIM_APP_TYPE_SIM_V01), 0, {0, 1, 7}, {2, 3, 10}, 4},
      {"detected", Status(PRESENT, 1, 1), -1, {0, 9, 9}, {1, 3, 10}, 2},
      {"no application", Status(PRESENT, 7, 2, 3, 10, 2, 0xFFFF), -1, {0, 9, 9}, {0, 0, 0}, 4},
      {"other slot", Status(PRESENT, 7, 2, 3, 10, 2, 0x0100), -1, {0, 9, 9}, {0, 0, 0}, 4},
      {"unknown app type", Status(PRESENT, 7, 2, 3, 10, 9), -1, {0, 9, 9}, {2, 3, 10}, 4},
      {"unknown card state", Status(3, 7, 2), -1, {0, 9, 9}, {2, 3, 10}, 0},
  };
  for (const auto& c : cases) {
    card_info card = {0, 9, 9};  // a failed decoding leaves the record as it was
    EXPECT_EQ(kzr_usim_al_decode_card_info(&c.status, &card), c.rc) << c.name;
    // Compares the whole record at once, so a row that should fail also proves that no member was
    // touched.
    EXPECT_EQ(memcmp(&card, &c.card, sizeof card), 0)
        << c.name << ": " << card.card_type << " " << card.card_state;
    pinlock_info pin = {};
    // Expected to succeed in every row, also where the card decoder returns -1; with no usable
    // application the record is all zeros.
    EXPECT_EQ(kzr_usim_al_decode_pinlock_info(&c.status, &pin), 0) << c.name;
    EXPECT_EQ(pin.pinlock_state, c.pin.pinlock_state) << c.name;
    EXPECT_EQ(pin.pinunlock_remain_times, c.pin.pinunlock_remain_times) << c.name;
    EXPECT_EQ(pin.pukunlock_remain_times, c.pin.pukunlock_remain_times) << c.name;
    int32_t diag = -1;
    EXPECT_EQ(kzr_usim_al_decode_usim_diag_status(&c.status, &diag), 0) << c.name;
    EXPECT_EQ(diag, c.diag) << c.name;
  }
  // PIN state 6 is outside the values accepted, and the 7s show that a refused status leaves the
  // record alone.
  uim_card_status_type_v01 bad_pin = Status(PRESENT, 7, 6);
  pinlock_info pin = {7, 7, 7};
  EXPECT_EQ(kzr_usim_al_decode_pinlock_info(&bad_pin, &pin), -1);
  EXPECT_EQ(pin.pinlock_state, 7);
  EXPECT_EQ(kzr_usim_al_decode_card_info(nullptr, nullptr), -1);
}

// Turns pairs of hex digits into bytes. A single digit left at the end is dropped, and a pair that
// does not start with a hex digit makes std::stoi throw.
std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

int Decode(sim_info* info, int type, const std::vector<uint8_t>& bytes) {
  return kzr_usim_al_decode_siminfo(bytes.data(), static_cast<int32_t>(bytes.size()), info, type);
}

// One record is carried through all the steps, so their order matters: the PLMN checks use the
// IMSI decoded before them, and "unchanged" means as the previous step left it.
TEST(UsimFiles, DecodesEveryFileFromItsExamples) {
  sim_info info = {};
  // Each byte holds two digits, low half first: 98 44 10 reads as 89 44 01.
  EXPECT_EQ(Decode(&info, E_KZR_USIM_SIMINFO_ICCID, Hex("98441000000000000010")), 0);
  EXPECT_STREQ(info.iccid, "89440100000000000001");
  // Decoding the ICCID sets the language too; "dl" is also what UsimIccid expects when no listed
  // country matches.
  EXPECT_STREQ(info.language, "dl");
  EXPECT_EQ(Decode(&info, E_KZR_USIM_SIMINFO_ICCID, Hex("984410000000000000F1")), 0);
  EXPECT_STREQ(info.iccid, "8944010000000000001");  // filler skipped: 19 digits
  // Thirty-two digits make 16 bytes, which is more than the decoder accepts.
  EXPECT_EQ(Decode(&info, E_KZR_USIM_SIMINFO_ICCID, Hex(std::string(32, '1'))), -1);

  // 08 is the length. Of 29 only the high half, 2, is a digit; the other bytes are swapped, so 80
  // 80 40 gives 08 08 04 and the IMSI starts 2080804.
  EXPECT_EQ(Decode(&info, E_KZR_USIM_SIMINFO_IMSI, Hex("082980804006275213")), 0);
  EXPECT_STREQ(info.imsi, "208080460722531");
  // The length byte 0x11 is refused before the record is changed.
  EXPECT_EQ(Decode(&info, E_KZR_USIM_SIMINFO_IMSI, Hex("112980804006275213")), -1);
  EXPECT_STREQ(info.imsi, "208080460722531");  // unchanged
  // The fourth byte of the AD file gives the number of network-code digits after the three country
  // digits: 2 gives "20808" and 3 gives "208080". The value 0x83 is not read as 3 and gives the
  // two-digit form.
  info.ad[3] = 2;
  ASSERT_EQ(kzr_usim_al_get_plmn_from_imsi(&info), 0);
  EXPECT_STREQ(info.plmn, "20808");
  info.ad[3] = 3;
  ASSERT_EQ(kzr_usim_al_get_plmn_from_imsi(&info), 0);
  EXPECT_STREQ(info.plmn, "208080");
  info.ad[3] = 0x83;
  ASSERT_EQ(kzr_usim_al_get_plmn_from_imsi(&info), 0);
  EXPECT_STREQ(info.plmn, "20808");

  // The first byte, 01, is not part of the name, and the FF filler ends it.
  EXPECT_EQ(Decode(&info, E_KZR_USIM_SIMINFO_SPN, Hex("014B7A72204D6F6269FFFFFFFFFFFFFFFF")), 0);
  EXPECT_STREQ(info.spn, "Kzr Mobi");
  // Letters are turned to lower case, while the FF bytes are kept as they are.
  EXPECT_EQ(Decode(&info, E_KZR_USIM_SIMINFO_LI, Hex("454E4652FFFF")), 0);
  EXPECT_STREQ(info.language, "enfr\xff\xff");
  // The first FF ends the identifier, so the 33 after it is not taken.
  EXPECT_EQ(Decode(&info, E_KZR_USIM_SIMINFO_GID1, Hex("A1B2FF33")), 0);
  EXPECT_STREQ(info.gid1, "\xa1\xb2");
  // The seven packed bytes of "abcdefgh" after the tag, length and coding octets.
  EXPECT_EQ(Decode(&info, E_KZR_USIM_SIMINFO_PNN, Hex("43088061F1985C369FD1")), 0);
  EXPECT_STREQ(info.pnn, "abcdefgh");
  // The packed bytes 80 70 44 0C hold the septets 00, 61, 11 and 62. In the GSM alphabet 00 is "@"
  // and 11 is "_", which sets this apart from a plain copy of the values.
  EXPECT_EQ(Decode(&info, E_KZR_USIM_SIMINFO_PNN, Hex("4305808070440C")), 0);
  EXPECT_STREQ(info.pnn, "@a_b");  // GSM alphabet, not raw septet values
  // The record starts with 45 instead of 43 and is shorter than its length byte says. The name is
  // emptied and the call still returns 0.
  EXPECT_EQ(Decode(&info, E_KZR_USIM_SIMINFO_PNN, Hex("45088041")), 0);
  EXPECT_STREQ(info.pnn, "");
  // MSISDN: alpha id, then length, type of number, 10 BCD bytes, two more bytes.
  EXPECT_EQ(Decode(&info, E_KZR_USIM_SIMINFO_MSISDN, Hex("FFFF07913321113254F6FFFFFFFFFFFF")), 0);
  // The swapped bytes 33 21 11 32 54 F6 give 33 12 11 23 45 6, where the F is filler. The type
  // byte 91 adds no "+".
  EXPECT_STREQ(info.msisdn, "33121123456");
  EXPECT_EQ(Decode(&info, E_KZR_USIM_SIMINFO_UST, Hex("0A0B0C")), 0);
  // The first byte keeps the count and the table starts at index 1, so the third byte, 0C, is at
  // index 3.
  EXPECT_EQ(info.ust[0], 3);
  EXPECT_EQ(info.ust[3], 0x0C);
  EXPECT_EQ(Decode(&info, 42, Hex("00")), 0);  // unknown type: nothing changes
}

// Every field starts full of 0x55, so a decoder that forgot the terminator would show up as a
// string that is too long.
TEST(UsimFiles, OverLongContentsStayInsideTheirFields) {
  sim_info info;
  memset(&info, 0x55, sizeof info);
  std::vector<uint8_t> long_text(300, 'A');
  long_text[0] = 0x01;
  EXPECT_EQ(Decode(&info, E_KZR_USIM_SIMINFO_SPN, long_text), 0);
  // Of the 299 letters after the first byte, 63 are kept.
  EXPECT_EQ(strlen(info.spn), 63u);
  EXPECT_EQ(Decode(&info, E_KZR_USIM_SIMINFO_LI, long_text), 0);
  EXPECT_EQ(strnlen(info.language, sizeof info.language), 15u);
  EXPECT_EQ(Decode(&info, E_KZR_USIM_SIMINFO_UST, long_text), 0);
  EXPECT_EQ(info.ust[0], 256 & 0xFF);  // 300 bytes read as the 256-byte buffer holds them
  // Ten bytes are given and seven are kept.
  EXPECT_EQ(Decode(&info, E_KZR_USIM_SIMINFO_GID2, Hex("0102030405060708090A")), 0);
  EXPECT_EQ(strnlen(info.gid2, sizeof info.gid2), 7u);  // always terminated
  // The length byte claims 255 bytes where only 253 follow. The check is just that the name still
  // ends inside its field.
  std::vector<uint8_t> pnn(255, 0xFF);
  pnn[0] = 0x43;
  pnn[1] = 0xFF;
  EXPECT_EQ(Decode(&info, E_KZR_USIM_SIMINFO_PNN, pnn), 0);
  EXPECT_LT(strnlen(info.pnn, sizeof info.pnn), sizeof info.pnn);
  EXPECT_EQ(Decode(&info, E_KZR_USIM_SIMINFO_MSISDN, Hex("0791")), 0);  // too short: empty
  EXPECT_STREQ(info.msisdn, "");
  // Forty bytes hold far more digits than the field, which ends the IMSI at 31.
  std::vector<uint8_t> imsi(40, 0x21);
  imsi[0] = 8;
  EXPECT_EQ(Decode(&info, E_KZR_USIM_SIMINFO_IMSI, imsi), 0);
  EXPECT_EQ(strlen(info.imsi), 31u);
}

// A comma separates entries and an empty entry keeps its place, but a leading comma counts as
// text. A space ends the list, and an entry is cut to six characters. When there are more than ten
// entries, the first ten are kept and the result is -1.
TEST(UsimFiles, SplitsCodeListsWithinTheirSlots) {
  struct {
    const char* text;
    int rc;
    int count;
    std::vector<std::string> entries;
  } cases[] = {
      {"8944,8933", 0, 2, {"8944", "8933"}},
      {"a,,b", 0, 3, {"a", "", "b"}},
      {"a,", 0, 2, {"a", ""}},
      {",a", 0, 1, {",a"}},
      {"en fr", 0, 1, {"en"}},
      {"12345678", 0, 1, {"123456"}},
      {"1,2,3,4,5,6,7,8,9,10,11,12", -1, 10, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
  };
  for (const auto& c : cases) {
    char entries[KZR_USIM_CODE_SLOTS][KZR_USIM_CODE_LEN] = {};
    int32_t count = 0;
    EXPECT_EQ(kzr_usim_split_sim_code(c.text, entries, KZR_USIM_CODE_SLOTS, &count), c.rc)
        << c.text;
    EXPECT_EQ(count, c.count) << c.text;
    for (size_t i = 0; i < c.entries.size(); i++) EXPECT_EQ(entries[i], c.entries[i]) << c.text;
  }
  int32_t count = 0;
  EXPECT_EQ(kzr_usim_split_sim_code(nullptr, nullptr, 0, &count), -1);
}

// Registered by the fixture itself, since these tests do not start the SIM module.
KZR_IND_LIST(usim_publishers, MODULE_USIM, KZR_USIM_IND_COUNT);

// Makes the Wi-Fi module a subscriber to the country indication, so that what decoding an ICCID
// publishes can be read from that module's queue.
class UsimIccid : public ::testing::Test {
 protected:
  void SetUp() override {
    kzr_thread_info_lock_init();
    ASSERT_EQ(kzr_oem_register_ind(&usim_publishers), 0);
    wifi_ = test_module_register(MODULE_WIFI, {}, false);
    // The row has no callback because no handler is run; Published takes the items from the queue
    // itself.
    const kzr_ind_cb_row row = {MODULE_USIM, KZR_USIM_COUNTRY_CODE_IND, nullptr};
    ASSERT_EQ(kzr_oem_register_ind_cb(&row, MODULE_WIFI), 0);
  }
  // The lists are global and outlast a case, so each case sets both of them before decoding.
  void Lists(const char* countries, const char* languages) {
    snprintf(kzr_usim_al_iccid_lists.country_text, 100, "%s", countries);
    snprintf(kzr_usim_al_iccid_lists.language_text, 100, "%s", languages);
  }
  // Country indexes published to the subscriber, in order.
  std::vector<int32_t> Published() {
    std::vector<int32_t> out;
    // Empties the queue, so each call returns only what was published since the one before. The
    // index is copied out before its item is freed.
    while (auto* item = static_cast<cmd_q_data*>(q_get(&wifi_->thread.queue))) {
      out.push_back(*static_cast<int32_t*>(static_cast<ind_data*>(item->data)->data));
      kzr_free_cmd_q_data(item);
    }
    return out;
  }
  test_module* wifi_;
};

// A matching country's position selects the language at the same position, and each match is
// published. In "8944,,8933" the entry 8944 matches, and so does the empty one after it: 0 and 1
// are published and the later match leaves "de". The entry "894412" matches a card starting
// 894401, although the two differ from the fifth digit. A country without a language at its
// position gives an empty one.
TEST_F(UsimIccid, CountryListChoosesTheLanguageAndAnnouncesTheCountry) {
  struct {
    const char* countries;
    const char* languages;
    const char* iccid;
    const char* language;
    std::vector<int32_t> published;
  } cases[] = {
      {"8944,8933", "en,fr", "98331000000000000010", "fr", {1}},
      {"8944,8933", "en,fr", "98941000000000000010", "dl", {}},
      {"894", "en", "98441000000000000010", "en", {0}},
      {"894412", "en", "98441000000000000010", "en", {0}},
      {"8944,,8933", "en,de,fr", "98441000000000000010", "de", {0, 1}},
      {"8944", "", "98441000000000000010", "", {0}},
  };
  for (const auto& c : cases) {
    Lists(c.countries, c.languages);
    // A new record for each case, so a language left by the case before cannot pass for a result.
    sim_info info = {};
    EXPECT_EQ(Decode(&info, E_KZR_USIM_SIMINFO_ICCID, Hex(c.iccid)), 0);
    EXPECT_STREQ(info.language, c.language) << c.countries << " " << c.iccid;
    EXPECT_EQ(Published(), c.published) << c.countries << " " << c.iccid;
  }
}

// The adapter against the modem simulator.
struct Events {
  // Guards both vectors, which the callbacks fill on another thread while a test waits on cv.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<card_info> seen;
  std::vector<uintptr_t> users;
};
// The callbacks are plain functions and reach the running fixture through this pointer.
Events* g_events;

// A failed ASSERT returns at once, so an event of the wrong kind or size is not stored and the
// test waiting for it times out.
void OnCard(int32_t event, void* data, int32_t len, uintptr_t user) {
  ASSERT_EQ(event, KZR_USIM_AL_EVENT_CARD_STATUS);
  ASSERT_EQ(len, 12);
  std::lock_guard<std::mutex> lock(g_events->mu);
  g_events->seen.push_back(*static_cast<card_info*>(data));
  g_events->users.push_back(user);
  g_events->cv.notify_all();
}
// A second function of its own, so that two callbacks can be registered and this one unregistered
// by name.
void OnCardToo(int32_t event, void* data, int32_t len, uintptr_t user) {
  OnCard(event, data, len, user);
}

// Starts the adapter against the simulator with one callback registered and keeps the events for
// the test to wait on.
class UsimAdapter : public TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    kzr_qmi_uim_read_retry_ms = 0;
    // Set before the callback is registered, because an event may arrive from then on and OnCard
    // uses the pointer unchecked.
    g_events = &events_;
    ASSERT_EQ(kzr_usim_al_init(), 0);
    ASSERT_EQ(kzr_usim_al_event_register(OnCard, 7), 0);
  }
  void TearDown() override {
    (void)kzr_usim_al_exit();  // also when the test started no card layer
    modem_sim_stop();          // ends the framework thread: no callback runs after this
    TestRoot::TearDown();
  }
  // Puts the given JSON in a "set" command and requires the simulator to accept it, so a mistyped
  // state fails here and not at a later wait.
  static void Sim(const std::string& state) {
    ASSERT_EQ(modem_sim_command(R"({"cmd":"set","state":)" + state + "}"), R"({"ok":true})");
  }
  // Waits for the n-th card event and returns it.
  card_info Event(size_t n) {
    // Numbers start at 1, and an event that has already come is returned without waiting. After
    // five seconds without it the test is marked failed and a record of -1s is returned, so
    // nothing is read past the end of the vector.
    std::unique_lock<std::mutex> lock(events_.mu);
    bool ok = events_.cv.wait_for(lock, std::chrono::seconds(5),
                                  [&] { return events_.seen.size() >= n; });
    EXPECT_TRUE(ok) << "no card event " << n;
    return ok ? events_.seen[n - 1] : card_info{-1, -1, -1};
  }
  Events events_;
};

// Takes one card through PIN, ready, PUK, ready again and removal, then puts in another. Each
// change is matched to the next event number, so an extra or missing event would shift all the
// later checks.
TEST_F(UsimAdapter, CardEventsFollowTheCardThroughItsStates) {
  Sim(R"({"uim":{"pin1":{"enabled":true,"verified":false,"retries":3}}})");
  EXPECT_EQ(Event(1).card_state, 2);  // PIN required
  EXPECT_EQ(kzr_usim_al_verify_pin("1234"), 0);
  EXPECT_EQ(Event(2).card_state, 7);
  card_info card = {};
  pinlock_info pin = {};
  int32_t diag = -1;
  ASSERT_EQ(kzr_usim_al_get_card_info(&card, &pin, &diag), 0);
  EXPECT_EQ(card.card_type, 2);
  // PIN state 2 is a PIN that is on and verified, and diagnostic code 4 belongs to a ready card,
  // as in the decoder table above.
  EXPECT_EQ(pin.pinlock_state, 2);
  EXPECT_EQ(diag, 4);

  sim_info info = {};
  for (int type : {E_KZR_USIM_SIMINFO_ICCID, E_KZR_USIM_SIMINFO_IMSI, E_KZR_USIM_SIMINFO_SPN,
                   E_KZR_USIM_SIMINFO_AD, E_KZR_USIM_SIMINFO_PNN})
    EXPECT_EQ(kzr_usim_al_get_card_siminfo(&info, type, card.card_type), 0) << type;
  // The all-files read stops at the first missing file other than the name (no service table).
  EXPECT_EQ(kzr_usim_al_get_card_siminfo(&info, E_KZR_USIM_SIMINFO_ALL, card.card_type), -1);
  EXPECT_STREQ(info.iccid, "89440100000000000001");
  EXPECT_STREQ(info.imsi, "208080460722531");
  EXPECT_STREQ(info.spn, "Kzr Mobile");
  EXPECT_STREQ(info.pnn, "KzrNet");

  Sim(R"({"uim":{"pin1":{"retries":0}}})");  // PUK required
  EXPECT_EQ(Event(3).card_state, 3);
  // The right PUK also sets the new PIN, and the record passed in comes back with both attempt
  // counters full.
  EXPECT_EQ(kzr_usim_al_unblock_pin("4321", "12345678", &pin), 0);
  EXPECT_EQ(pin.pinunlock_remain_times, 3);
  EXPECT_EQ(pin.pukunlock_remain_times, 10);
  EXPECT_EQ(Event(4).card_state, 7);

  Sim(R"({"uim":{"card":"absent"}})");
  card_info removed = Event(5);
  EXPECT_EQ(removed.card_state, 0);
  EXPECT_EQ(removed.card_slot, 0);
  // A failed read does not leave the old card's value behind.
  EXPECT_EQ(kzr_usim_al_get_card_siminfo(&info, E_KZR_USIM_SIMINFO_IMSI, 2), -1);
  EXPECT_STREQ(info.imsi, "");

  // Another card: its own files, none of the first card's.
  Sim(R"({"uim":{"card":"present","files":{"iccid":"98331000000000000010","gid1":null}}})");
  EXPECT_EQ(Event(6).card_state, 7);
  // Puts a mark in the field, so that the failed read of the missing file has to clear it to pass.
  info.gid1[0] = 'X';
  EXPECT_EQ(kzr_usim_al_get_card_siminfo(&info, E_KZR_USIM_SIMINFO_ICCID, 2), 0);
  EXPECT_STREQ(info.iccid, "89330100000000000001");
  EXPECT_EQ(kzr_usim_al_get_card_siminfo(&info, E_KZR_USIM_SIMINFO_GID1, 2), -1);
  EXPECT_STREQ(info.gid1, "");
}

TEST_F(UsimAdapter, PinRequestsReportRetriesAndRefuseWhatCannotBeSent) {
  // The 9s are values no answer here gives, so the checks below prove that the record was filled
  // in.
  pinlock_info pin = {9, 9, 9};
  EXPECT_EQ(kzr_usim_al_set_pin_protection(1, "1234", &pin), 0);
  EXPECT_EQ(pin.pinlock_state, 2);
  EXPECT_EQ(pin.pinunlock_remain_times, 3);
  EXPECT_EQ(pin.pukunlock_remain_times, 10);
  EXPECT_EQ(kzr_usim_al_set_pin_protection(0, "0000", &pin), -1);  // wrong PIN: untouched
  EXPECT_EQ(pin.pinlock_state, 2);
  EXPECT_EQ(pin.pinunlock_remain_times, 3);
  EXPECT_EQ(kzr_usim_al_set_pin_protection(0, "1234", &pin), 0);
  // State 3 means that PIN protection is off; with it on and verified the state was 2.
  EXPECT_EQ(pin.pinlock_state, 3);
  EXPECT_EQ(pin.pinunlock_remain_times, 3);               // the right PIN restores the attempts
  EXPECT_EQ(kzr_usim_al_change_pin("5555", "1234"), -1);  // protection is off
  EXPECT_EQ(kzr_usim_al_verify_pin("123456789"), -1);     // does not fit the request
  EXPECT_EQ(kzr_usim_al_verify_pin(nullptr), -1);
}

TEST_F(UsimAdapter, EveryRegisteredCallbackRunsInOrderAndUnknownIndicationsAreIgnored) {
  ASSERT_EQ(kzr_usim_al_event_register(OnCardToo, 9), 0);
  EXPECT_EQ(kzr_usim_al_event_register(nullptr, 0), -1);
  // An indication with an unknown number and no data must not reach the callbacks.
  kzr_usim_al_msg_cb(0x33, nullptr, 0);
  Sim(R"({"uim":{"app":"detected"}})");  // no callback for an application being detected
  Sim(R"({"uim":{"app":"normal","card":"absent"}})");
  // One removal calls both callbacks, and each stores an entry, so two entries mean that both have
  // run.
  Event(2);
  std::lock_guard<std::mutex> lock(events_.mu);
  EXPECT_EQ(events_.users, (std::vector<uintptr_t>{7, 9}));
  // The first entry is already the removal, which shows that the "detected" step before it called
  // no one.
  EXPECT_EQ(events_.seen[0].card_state, 0);
  EXPECT_EQ(kzr_usim_al_event_unregister(OnCardToo), 0);
}

}  // namespace
