// Key press detection in-process: the real key module thread fed with records carrying synthetic
// time stamps, the key timer moved by the timer library's test hook, and a subscriber of the key
// events.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "input_dev/kzr_key.h"
#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_db.h"
#include "kzr_test_dirs.h"
#include "kzr_timer.h"
#include "test_module.h"
#include "test_root.h"

namespace {

using Event = std::pair<int32_t, int32_t>;  // key type, press type

// Guards seen, which is filled on the subscriber's thread and read on the test's.
std::mutex seen_lock;
std::vector<Event> seen;

// Copies the payload into a local event, which avoids relying on the alignment of the queued
// bytes.
int record_event(ind_data* ind, test_module_ctx*) {
  kzr_key_event ev;
  EXPECT_EQ(ind->len, sizeof ev);
  memcpy(&ev, ind->data, sizeof ev);
  std::lock_guard<std::mutex> lock(seen_lock);
  seen.push_back({ev.key_type, ev.press_type});
  return 0;
}

constexpr kzr_module_ind kSubscriberRows[] = {KZR_IND(MODULE_KEY, KZR_KEY_EVENT_IND, record_event)};
constexpr int32_t kSubscriber = MODULE_UI;

// One step of a case: a record (code, value, time in ms) or a move of the timer clock.
struct Step {
  enum { RECORD, ADVANCE } kind;
  uint16_t code;
  int32_t value;
  int64_t at_ms;  // RECORD: time stamp; ADVANCE: seconds to move the clock (as ms)
};
// The values follow the Linux input convention: 1 for press, 0 for release, 2 for auto-repeat.
Step Down(uint16_t code, int64_t ms) { return {Step::RECORD, code, 1, ms}; }
Step Up(uint16_t code, int64_t ms) { return {Step::RECORD, code, 0, ms}; }
Step Repeat(uint16_t code, int64_t ms) { return {Step::RECORD, code, 2, ms}; }
// Run divides by 1000 again, so the clock moves in whole seconds only.
Step Advance(int64_t seconds) { return {Step::ADVANCE, 0, 0, seconds * 1000}; }

class KeyPress : public TestRoot {
 protected:
  void SetUp() override {
    // The timer clock all but stands still, so only the test hook makes a key timer expire.
    setenv("KZR_TIME_SCALE", "0.001", 1);
    TestRoot::SetUp();
    std::string defaults = kzr_root_path("/kzr-resource/resource/sqlite3/default");
    std::filesystem::create_directories(defaults);
    // Each test starts from the default Key table, placed under its own root, and changes columns
    // from there.
    std::filesystem::copy_file(kzr_test_source_dir() + "/resources/db/Key.tbl",
                               defaults + "/Key.tbl");
    seen.clear();
  }
  void TearDown() override {
    kzr_db_close_sqlite();
    TestRoot::TearDown();
  }
  // The order matters. Settings are written before the key module's init calls, so that it starts
  // with them. A subscription is refused while the source has no list, so the early init precedes
  // the subscriber's row, and the row precedes kzr_oem_key_init so that no event is missed. The
  // barrier at the end waits for the key thread.
  void Start(const std::vector<std::pair<const char*, int32_t>>& settings = {}) {
    for (const auto& [column, v] : settings)
      ASSERT_EQ(kzr_db_update_value("Key", column, &v, KZR_DB_TYPE_INT32), 0) << column;
    ASSERT_EQ(kzr_timer_init(), 0);
    kzr_thread_info_lock_init();
    ASSERT_EQ(kzr_oem_key_early_init(), 0);
    test_module_register(kSubscriber, {.inds = kSubscriberRows});
    const kzr_ind_cb_row row = {MODULE_KEY, KZR_KEY_EVENT_IND, nullptr};
    ASSERT_EQ(kzr_oem_register_ind_cb(&row, kSubscriber), 0);
    ASSERT_EQ(kzr_oem_key_init(), 0);
    ASSERT_TRUE(test_module_barrier(MODULE_KEY));
  }
  // Waits for the key module first, because handling a record is what queues events for the
  // subscriber. In the other order the subscriber could be found idle before the event was
  // published.
  static void Settle() {
    ASSERT_TRUE(test_module_barrier(MODULE_KEY));
    ASSERT_TRUE(test_module_barrier(kSubscriber));
  }
  // Hands a record straight to the key module, with no listener involved, and returns only when
  // its effects have settled. Stamps are based at 1000 s: ms = 1500 becomes 1001 s and 500000 us.
  static void Record(uint16_t type, uint16_t code, int32_t value, int64_t ms) {
    kzr_input_event ev = {static_cast<int32_t>(1000 + ms / 1000),
                          static_cast<int32_t>((ms % 1000) * 1000), type, code, value};
    uint8_t bytes[KZR_INPUT_EVENT_SIZE];
    kzr_input_event_encode(ev, bytes);
    const ind_data ind = {MODULE_INPUT_LISTEN, KZR_INPUT_EVENT_IND, bytes, sizeof bytes};
    ASSERT_EQ(kzr_oem_ind_notify(&ind, MODULE_KEY), 0);
    Settle();
  }
  static void Run(const std::vector<Step>& steps) {
    for (const Step& s : steps) {
      if (s.kind == Step::RECORD) {
        Record(1, s.code, s.value, s.at_ms);
      } else {
        // Moves the timer clock only. The records' stamps are independent of it, so a case has to
        // choose stamps that fit its advances, as in Advance(3) followed by a release at 4000 ms.
        ASSERT_EQ(kzr_timer_test_advance(static_cast<uint32_t>(s.at_ms / 1000), 0), 0);
        Settle();
      }
    }
  }
  // Empties the list as it reads it, so a second call in one test returns only what came since.
  static std::vector<Event> Seen() {
    std::lock_guard<std::mutex> lock(seen_lock);
    std::vector<Event> out = seen;
    seen.clear();
    return out;
  }
};

// Codes of the two keys in the default table. In the expected events these keys appear as types 1
// and 2, the reset key as 3, and both keys together as 5.
constexpr uint16_t kPower = 116, kWps = 529;

struct press_case {
  const char* what;
  // Columns of the Key table to change before the module starts; an empty list keeps the defaults.
  std::vector<std::pair<const char*, int32_t>> settings;
  std::vector<Step> steps;
  // The complete list in order, so an extra event fails the case too. Press type 2 comes when a
  // key goes down, 0 is a short press and 1 a long one. With KzrPresstimer at 3, type 3 marks the
  // first stage, 5 the second, and 4 a release between them.
  std::vector<Event> events;
};

class KeyPressCases : public KeyPress, public testing::WithParamInterface<press_case> {};

TEST_P(KeyPressCases, PublishesTheEventsOfThePress) {
  const press_case& c = GetParam();
  Start(c.settings);
  Run(c.steps);
  EXPECT_EQ(Seen(), c.events);
}

// A press can be judged by its stamps or by the timer. Held for 50 ms it gives nothing after the
// down event, for 500 ms a short press, and for 3200 ms a long one even though the timer never
// moved. With PressLongUsec at 3500000 the two ways differ: a release at 3200 ms is still short,
// but a timer advance of 3 s already reports a long press, so the timer runs on whole seconds.
const press_case kPressCases[] = {
    {"too short", {}, {Down(kPower, 0), Up(kPower, 50)}, {{1, 2}}},
    {"short", {}, {Down(kPower, 0), Up(kPower, 500)}, {{1, 2}, {1, 0}}},
    {"held past the long threshold",
     {},
     {Down(kPower, 0), Advance(3), Up(kPower, 4000)},
     {{1, 2}, {1, 1}}},
    {"released late without the timer", {}, {Down(kWps, 0), Up(kWps, 3200)}, {{2, 2}, {2, 1}}},
    {"staged, held through both stages",
     {{"KzrPresstimer", 3}},
     {Down(kPower, 0), Advance(3), Advance(3), Up(kPower, 7000)},
     {{1, 2}, {1, 3}, {1, 5}}},
    {"staged, released between the stages",
     {{"KzrPresstimer", 3}},
     {Down(kPower, 0), Advance(3), Up(kPower, 4000)},
     {{1, 2}, {1, 3}, {1, 4}}},
    {"two keys released together",
     {},
     {Down(kPower, 0), Down(kWps, 1000), Up(kPower, 1500), Up(kWps, 1500)},
     {{1, 2}, {2, 2}, {5, 0}}},
    {"two keys held long",
     {},
     {Down(kPower, 0), Down(kWps, 1000), Advance(2), Up(kPower, 5000), Up(kWps, 5000)},
     {{1, 2}, {2, 2}, {5, 1}, {2, 1}}},
    {"second key let go at once restarts the first key's run",
     {},
     {Down(kPower, 0), Down(kWps, 500), Up(kWps, 550), Advance(3)},
     {{1, 2}, {2, 2}, {1, 1}}},
    {"long threshold not in whole seconds",
     {{"PressLongUsec", 3500000}},
     {Down(kPower, 0), Up(kPower, 3200), Down(kPower, 10000), Advance(3)},
     {{1, 2}, {1, 0}, {1, 2}, {1, 1}}},
    {"auto-repeat ignored",
     {},
     {Down(kPower, 0), Repeat(kPower, 300), Up(kPower, 500)},
     {{1, 2}, {1, 0}}},
    {"equal codes: the earlier column wins",
     {{"WPS_key_code", kPower}, {"Reset_key_code", kPower}},
     {Down(kPower, 0), Up(kPower, 500)},
     {{1, 2}, {1, 0}}},
    {"reset key by its setting", {{"Reset_key_code", 211}}, {Down(211, 0)}, {{3, 2}}},
    {"code of no key", {}, {Down(211, 0), Up(211, 500)}, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, KeyPressCases, testing::ValuesIn(kPressCases),
                         [](const testing::TestParamInfo<press_case>& i) {
                           std::string n = i.param.what;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "too short" becomes "too_short". The cast is needed because
                           // isalnum is undefined for negative values.
                           for (char& ch : n)
                             ch = isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return n;
                         });

TEST_F(KeyPress, ReleaseOfAKeyThatIsNotDownIsLogged) {
  Start();
  std::string log = kzr_root_path("/data/key.log");
  FILE* f = fopen(log.c_str(), "w");
  // Set after Start, so start-up messages stay out of the file.
  kzr_oem_log_set_file(f);
  // The first release ends the press for both keys, so the second one, with the same stamp, finds
  // its key no longer down.
  Run({Down(kPower, 0), Down(kWps, 1000), Up(kPower, 1500), Up(kWps, 1500)});
  kzr_oem_log_set_file(nullptr);
  fclose(f);
  EXPECT_NE(Slurp("/data/key.log").find("An invalid operation!!!"), std::string::npos);
}

TEST_F(KeyPress, TheSeventhEventReusesTheFirstRingSlot) {
  Start();
  // Three short presses give two events each, six in all, which brings a ring of six slots back to
  // slot 0. The next press fills that slot and moves the index to 1.
  for (int i = 0; i < 3; i++) Run({Down(kPower, i * 1000), Up(kPower, i * 1000 + 500)});
  EXPECT_EQ(kzr_key_ring_next_slot(), 0);
  Run({Down(kPower, 9000)});
  EXPECT_EQ(kzr_key_ring_next_slot(), 1);
  EXPECT_EQ(Seen().size(), 7u);
}

TEST_F(KeyPress, OtherRecordsChangeNothing) {
  Start();
  Record(3, kPower, 1, 0);  // an axis record of the power key's code
  Record(1, 0, 1, 0);       // code 0
  // Built by hand because Record always sends the right id; this one has id 1 and no payload.
  const ind_data wrong = {MODULE_INPUT_LISTEN, 1, nullptr, 0};
  ASSERT_EQ(kzr_oem_ind_notify(&wrong, MODULE_KEY), 0);
  Settle();
  EXPECT_TRUE(Seen().empty());
}

TEST_F(KeyPress, TestModeMarksKeysInsteadOfJudgingPresses) {
  Start();
  // Safe to read as taking effect for the next record, since each Run returns with the key thread
  // settled.
  kzr_diag_key_test_mode_set(1);
  kzr_diag_key_mmi_res_set(0);
  // The 100 ms press would normally publish events; here it only sets the result to 2. Power then
  // brings it to 3, and the unknown code 211 leaves it there.
  Run({Down(kWps, 0), Up(kWps, 100)});
  EXPECT_EQ(kzr_diag_key_mmi_res_get(), 2);
  Run({Down(kPower, 200), Up(kPower, 300), Down(211, 400)});  // 211 is no key by default
  EXPECT_EQ(kzr_diag_key_mmi_res_get(), 3);
  EXPECT_TRUE(Seen().empty());
  kzr_diag_key_mmi_res_set(0);
  Run({Down(211, 500)});
  EXPECT_EQ(kzr_diag_key_mmi_res_get(), 0);

  // Any mode but 1 is off.
  kzr_diag_key_test_mode_set(2);
  Run({Down(kPower, 1000), Up(kPower, 1500)});
  EXPECT_EQ((Seen()), (std::vector<Event>{{1, 2}, {1, 0}}));

  // A key held when the mode goes on still reaches its long press.
  kzr_diag_key_test_mode_set(0);
  Run({Down(kWps, 2000)});
  kzr_diag_key_test_mode_set(1);
  // The down event was published with the mode off; the timer runs out with it on, and the long
  // press still comes.
  Run({Advance(3)});
  kzr_diag_key_test_mode_set(0);
  EXPECT_EQ((Seen()), (std::vector<Event>{{2, 2}, {2, 1}}));
}

}  // namespace
