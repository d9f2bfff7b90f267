// The method tables of both web interfaces: the form-style methods, parameter names, enumeration
// maps and reply codes, and the JSON-RPC parameter names and enumeration map.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_framework.h"
#include "kzr_main/kzr_oem_json_web_table.h"
#include "kzr_main/kzr_oem_tn_web_table.h"

namespace {

// Runs a table's row walker and returns pointers to the rows in the order the walker visits them.
// The rows are not copied, so the pointers are good only as long as the table's own rows stay in
// place.
std::vector<const kzr_web_req_row*> rows_of(void (*walk)(void (*)(const kzr_web_req_row*, void*),
                                                         void*)) {
  std::vector<const kzr_web_req_row*> rows;
  // The walker takes a plain function pointer, and only a lambda that captures nothing converts to
  // one. The vector therefore travels through the void pointer, and the cast must name exactly the
  // type of rows.
  walk([](const kzr_web_req_row* row,
          void* arg) { static_cast<std::vector<const kzr_web_req_row*>*>(arg)->push_back(row); },
       &rows);
  return rows;
}

TEST(TnWebTable, EntersEveryMethodOnceAtStartUp) {
  ASSERT_EQ(kzr_oem_tn_web_data_init(), 0);
  auto rows = rows_of(kzr_oem_tn_web_for_each_row);
  // A wrong count ends the test here, before front() and back() are called below; both are
  // undefined on an empty vector.
  ASSERT_EQ(rows.size(), static_cast<size_t>(KZR_TN_WEB_METHODS));
  std::set<std::string> names;
  for (const kzr_web_req_row* row : rows) {
    // The set keeps one copy of a repeated name, so a single duplicate leaves it one entry shorter
    // than rows and the size comparison after the loop fails.
    names.insert(row->method_name);
    // Compares addresses, not contents: the lookup by name has to lead to the steps of this very
    // row, and an equal list held by another row would not do.
    EXPECT_EQ(kzr_oem_tn_web_find_method(row->method_name), row->steps) << row->method_name;
    EXPECT_GE(kzr_web_steps_count(row->steps), 1) << row->method_name;
    EXPECT_LE(kzr_web_steps_count(row->steps), 12) << row->method_name;
  }
  EXPECT_EQ(names.size(), rows.size());  // names are unique
  // The expected side is a std::string so that the text is compared; two char pointers would be
  // compared by address.
  EXPECT_EQ(rows.front()->method_name, std::string("getSMSStoreState"));
  EXPECT_EQ(rows.back()->method_name, std::string("SetFDTimer"));
}

TEST(TnWebTable, MethodNamesMatchExactly) {
  ASSERT_EQ(kzr_oem_tn_web_data_init(), 0);
  // A hit is required first, since a lookup that found nothing at all would pass every miss below.
  // The misses differ from a real name by one capital, by all case, or by a trailing space, or are
  // empty or unknown.
  ASSERT_NE(kzr_oem_tn_web_find_method("getSMSlist"), nullptr);
  for (const char* miss : {"GetSMSlist", "getsmslist", "", "x", "getSMSlist "})
    EXPECT_EQ(kzr_oem_tn_web_find_method(miss), nullptr) << miss;
}

// One lookup and its expected outcome. When key is nullptr the type given here is not compared, so
// those cases simply hold 0.
struct param_case {
  int32_t module_id;
  int32_t param_id;
  const char* key;  // nullptr: not found
  uint16_t type;
};

// Takes the lookup as a function pointer, so both interfaces' parameter tables are held to the
// same contract: 0 with key and type filled in, or -1 with the caller's type left as it was.
void expect_params(int (*lookup)(int32_t, int32_t, uint16_t*, char*, uint8_t),
                   const std::vector<param_case>& cases) {
  for (const param_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.module_id << "/" << c.param_id);
    uint16_t type = 0xbeef;
    char name[KZR_PARAM_NAME_LEN];
    // Filled with a non-zero byte so that the terminator the string comparison relies on must come
    // from the lookup and not from a buffer that happened to be zero.
    memset(name, 'z', sizeof name);
    // The length parameter is a uint8_t, so a buffer size passed here must not exceed 255 or it
    // would be cut silently.
    int rc = lookup(c.module_id, c.param_id, &type, name, sizeof name);
    if (!c.key) {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(type, 0xbeef);  // nothing written
      continue;
    }
    // A fatal assertion returns from this helper only: the remaining cases of the list are
    // skipped, while the calling test goes on.
    ASSERT_EQ(rc, 0);
    EXPECT_STREQ(name, c.key);
    EXPECT_EQ(type, c.type);
  }
}

TEST(TnWebTable, ParameterKeysTakeTheFirstRowOfAnId) {
  expect_params(kzr_oem_tn_get_param_info,
                {
                    // An id in several rows: the first row's key and type.
                    {MODULE_SMS, 11, "sms_new_count", E_PARAM_INT},
                    {MODULE_SMS, 12, "sms_new_count", E_PARAM_INT},
                    {MODULE_SMS, 13, "sms_new_count", E_PARAM_INT},
                    {MODULE_ROUTER, 19, "total_num", E_PARAM_INT},
                    {MODULE_ROUTER, 22, "total_num", E_PARAM_INT},
                    // Modules without rows, ids without a row, ids out of range.
                    {MODULE_MAIN, 0, nullptr, 0},
                    {MODULE_SOCK, 0, nullptr, 0},
                    {23, 0, nullptr, 0},
                    {24, 1, nullptr, 0},
                    {-1, 0, nullptr, 0},
                    {MODULE_SMS, 99, nullptr, 0},
                    {MODULE_SMS, 0xffff, nullptr, 0},
                });
}

TEST(JsonWebTable, ParameterKeys) {
  expect_params(kzr_oem_json_get_param_info, {
                                                 // One key for two ids of different types.
                                                 {MODULE_SMS, 2, "PhoneNumber", E_PARAM_JSON},
                                                 {MODULE_SMS, 53, "PhoneNumber", E_PARAM_STR},
                                                 {MODULE_LCD, 0, nullptr, 0},
                                                 {30, 0, nullptr, 0},
                                                 {-1, 0, nullptr, 0},
                                                 {MODULE_USIM, 0, nullptr, 0},
                                             });
}

// Every row of both tables: a key that fits the helpers' buffer and a type they handle.
TEST(WebTables, EveryKeyFitsAndEveryTypeIsKnown) {
  for (auto lookup : {kzr_oem_tn_get_param_info, kzr_oem_json_get_param_info}) {
    int found = 0;
    for (int32_t m = 0; m < KZR_MODULE_SLOTS; m++) {
      for (int32_t id = 0; id < 256; id++) {
        uint16_t type;
        // Cleared again for each id, so a key left over from the previous hit cannot satisfy the
        // length checks.
        char name[64] = {};
        if (lookup(m, id, &type, name, sizeof name) != 0) continue;
        found++;
        EXPECT_GT(strlen(name), 0u) << m << "/" << id;
        // Strictly less, because the terminator needs a byte of its own in a buffer of
        // KZR_PARAM_NAME_LEN.
        EXPECT_LT(strlen(name), static_cast<size_t>(KZR_PARAM_NAME_LEN)) << m << "/" << id;
        EXPECT_TRUE(type <= 13 && type != 1 && type != 9) << m << "/" << id << " " << type;
      }
    }
    // Misses are skipped silently in the loop, so without this floor an empty table would pass.
    EXPECT_GT(found, 300);
  }
}

// The copy stops at the length given and adds no NUL when the key fills it: with 4, bytes 0 to 3
// become "wpa_" and bytes 4 to 7 keep their 'z'. The result is therefore read with an explicit
// length of 8, and a caller that wants a C string must pass room for the whole key and its
// terminator.
TEST(WebTables, KeyCopyIsBoundedLikeStrncpy) {
  char name[8];
  memset(name, 'z', sizeof name);
  uint16_t type;
  ASSERT_EQ(kzr_oem_tn_get_param_info(MODULE_WIFI, 108, &type, name, 4), 0);
  EXPECT_EQ(std::string(name, 8), "wpa_zzzz");  // "wpa_passphrase_5g" cut at 4 bytes
}

// One mapping from a local value to its web form. The kind selects whether num or text is
// compared; with rc -1 none of the three is looked at.
struct to_web_case {
  int32_t module_id, param_id, local;
  int rc;
  uint8_t kind;
  int32_t num;
  const char* text;
};

void expect_to_web(int (*map)(int32_t, int32_t, int32_t, kzr_web_enum_value*),
                   const std::vector<to_web_case>& cases) {
  for (const to_web_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.module_id << "/" << c.param_id << " " << c.local);
    // The preset number occurs in no case and the preset text is null, so a mapper that returns 0
    // without storing its result fails the comparison.
    kzr_web_enum_value web = {9, 12345, nullptr};
    ASSERT_EQ(map(c.module_id, c.param_id, c.local, &web), c.rc);
    if (c.rc != 0) continue;
    EXPECT_EQ(web.kind, c.kind);
    if (c.kind == KZR_WEB_ENUM_NUM) {
      EXPECT_EQ(web.num, c.num);
    } else {
      EXPECT_STREQ(web.text, c.text);
    }
  }
}

// Several local values may share a web number: for MODULE_SMS parameter 20 both 1 and 3 become 1.
// The way back is then ambiguous, and the next test pins it to 3, so a value need not survive a
// round trip.
TEST(TnWebTable, EnumerationsToWeb) {
  expect_to_web(kzr_oem_tn_get_web_data_from_enum,
                {
                    {MODULE_NETWORK, 8, 6, 0, KZR_WEB_ENUM_NUM, 5, nullptr},
                    {MODULE_NETWORK, 8, -1, 0, KZR_WEB_ENUM_NUM, -1, nullptr},
                    {MODULE_NETWORK, 35, 0, 0, KZR_WEB_ENUM_NUM, 28, nullptr},
                    {MODULE_NETWORK, 35, 6, 0, KZR_WEB_ENUM_NUM, 12, nullptr},
                    {MODULE_NETWORK, 35, 7, -1, 0, 0, nullptr},
                    {MODULE_NETWORK, 27, 255, 0, KZR_WEB_ENUM_NUM, 4, nullptr},
                    {MODULE_NETWORK, 1, 14, 0, KZR_WEB_ENUM_NUM, 14, nullptr},
                    {MODULE_NETWORK, 37, 30, 0, KZR_WEB_ENUM_NUM, 30, nullptr},
                    {MODULE_NETWORK, 37, 31, -1, 0, 0, nullptr},
                    {MODULE_SMS, 20, 1, 0, KZR_WEB_ENUM_NUM, 1, nullptr},
                    {MODULE_SMS, 20, 3, 0, KZR_WEB_ENUM_NUM, 1, nullptr},
                    {MODULE_SMS, 25, 5, 0, KZR_WEB_ENUM_NUM, 4, nullptr},
                    {MODULE_MISC, 0, 2, 0, KZR_WEB_ENUM_TEXT, 0, "KZR_OEM_LOG_HIGH"},
                    {MODULE_ROUTER, 6, 12, 0, KZR_WEB_ENUM_TEXT, 0, "12h"},
                    {MODULE_ROUTER, 6, 3, -1, 0, 0, nullptr},
                    {MODULE_WIFI, 32, 2, 0, KZR_WEB_ENUM_NUM, 2, nullptr},
                    {MODULE_USIM, 2, 0, -1, 0, 0, nullptr},
                    {MODULE_NETWORK, 99, 0, -1, 0, 0, nullptr},
                });
}

// Web values arrive as text here. A numeric entry matches only if the whole text is its number,
// and a text entry only by its exact spelling: "24h" gives 24 but "24" is refused, and "2" is
// refused although 2 is the local value of "KZR_OEM_LOG_HIGH".
TEST(TnWebTable, EnumerationsFromWebTexts) {
  struct {
    int32_t module_id, param_id;
    const char* web;
    int rc;
    int32_t local;
  } cases[] = {
      {MODULE_SMS, 20, "1", 0, 3},  // the first entry with web number 1
      {MODULE_SMS, 20, "4", 0, 5},
      {MODULE_NETWORK, 35, "28", 0, 0},
      {MODULE_NETWORK, 35, " 28abc", -1, 0},  // a number is the whole text
      {MODULE_NETWORK, 35, "28;x", -1, 0},
      {MODULE_NETWORK, 35, "29", -1, 0},
      {MODULE_NETWORK, 33, "0", 0, 0},
      {MODULE_NETWORK, 1, "-1", 0, -1},
      {MODULE_NETWORK, 1, "", -1, 0},  // no digits, no number
      {MODULE_MISC, 0, "KZR_OEM_LOG_HIGH", 0, 2},
      {MODULE_MISC, 0, "kzr_oem_log_high", -1, 0},
      {MODULE_MISC, 0, "2", -1, 0},
      {MODULE_ROUTER, 6, "24h", 0, 24},
      {MODULE_ROUTER, 6, "24", -1, 0},
      {MODULE_USIM, 2, "1", -1, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.web);
    // No case expects 4242, so finding it afterwards shows that a refused value left the caller's
    // variable alone.
    int32_t local = 4242;
    ASSERT_EQ(kzr_oem_tn_get_enum_from_web_data(c.module_id, c.param_id, c.web, &local), c.rc);
    EXPECT_EQ(local, c.rc == 0 ? c.local : 4242);
  }
}

// The reply depends on module and error together, and an error without a mapping passes through
// unchanged. 60602 becomes 2 for MODULE_SMS but stays 60602 for module -1; within MODULE_SDSHARE,
// 141101 becomes 1 while 141201 stays.
TEST(TnWebTable, ErrorsBecomeReplyCodes) {
  struct {
    int32_t module_id, err, reply;
  } cases[] = {
      {MODULE_SMS, 60602, 2},
      {MODULE_SMS, 60603, 4},
      {MODULE_SMS, 3, 3},
      {MODULE_NETWORK, 40301, 5},
      {MODULE_NETWORK, 40501, 2},
      {MODULE_WIFI, 50703, 3},
      {MODULE_WIFI, 140201, 1},
      {MODULE_SDSHARE, 141101, 1},
      {MODULE_CHG, 1, 1},
      {MODULE_USAGE, 70401, 1},
      {MODULE_FOTA, 90501, 1},
      {MODULE_MISC, 210011, 1},
      {MODULE_CONNECTION, 40101, 40101},
      {MODULE_ROUTER, 132401, 132401},
      {MODULE_SDSHARE, 141201, 141201},
      {-1, 60602, 60602},
      {MODULE_SMS, 0, 0},
      {MODULE_SMS, -1, -1},
      {MODULE_SMS, KZR_ERR_MODULE_NOT_STARTED, KZR_ERR_MODULE_NOT_STARTED},
      {MODULE_TIME, KZR_ERR_TIME_NO_ACT, KZR_ERR_TIME_NO_ACT},
  };
  for (auto& c : cases)
    EXPECT_EQ(kzr_oem_get_tn_error_code(c.module_id, c.err), c.reply)
        << c.module_id << "/" << c.err;
}

// The same local value can have another web number than in the form-style table: MODULE_NETWORK
// parameter 35 turns 6 into 6 here and into 12 there, and parameter 1 turns 14 into 9 here and 14
// there. A change to one table must not be carried over to the other unchecked.
TEST(JsonWebTable, EnumerationsToWeb) {
  expect_to_web(kzr_oem_json_get_web_data_from_enum,
                {
                    {MODULE_NETWORK, 27, 255, 0, KZR_WEB_ENUM_NUM, 4, nullptr},
                    {MODULE_NETWORK, 35, 6, 0, KZR_WEB_ENUM_NUM, 6, nullptr},
                    {MODULE_NETWORK, 35, 7, -1, 0, 0, nullptr},
                    {MODULE_NETWORK, 1, 14, 0, KZR_WEB_ENUM_NUM, 9, nullptr},
                    {MODULE_NETWORK, 33, 1, 0, KZR_WEB_ENUM_NUM, 2, nullptr},
                    {MODULE_NETWORK, 36, 0, -1, 0, 0, nullptr},
                    {MODULE_MISC, 0, 2, 0, KZR_WEB_ENUM_TEXT, 0, "KZR_OEM_LOG_HIGH"},
                    {MODULE_ROUTER, 6, 3, -1, 0, 0, nullptr},
                    {MODULE_ROUTER, 6, 24, 0, KZR_WEB_ENUM_TEXT, 0, "24h"},
                    {MODULE_WIFI, 20, 0, -1, 0, 0, nullptr},  // a module row without parameters
                    {MODULE_SMS, 25, 3, 0, KZR_WEB_ENUM_NUM, 2, nullptr},
                    {MODULE_SMS, 20, 5, 0, KZR_WEB_ENUM_NUM, 5, nullptr},
                });
}

// JSON values carry their kind, and it must match the entry's: for MODULE_NETWORK parameter 27 the
// number 4 gives 0 but the text "4" is refused, and a null text is refused too. Local 255 also
// maps to 4, so its way back ends at 0.
TEST(JsonWebTable, EnumerationsFromWebValues) {
  auto num = [](int32_t n) { return kzr_web_enum_value{KZR_WEB_ENUM_NUM, n, nullptr}; };
  auto text = [](const char* t) { return kzr_web_enum_value{KZR_WEB_ENUM_TEXT, 0, t}; };
  struct {
    int32_t module_id, param_id;
    kzr_web_enum_value web;
    int rc;
    int32_t local;
  } cases[] = {
      {MODULE_NETWORK, 27, num(4), 0, 0},     {MODULE_NETWORK, 1, num(2), 0, 2},
      {MODULE_SMS, 25, num(2), 0, 3},         {MODULE_ROUTER, 6, num(8), -1, 0},
      {MODULE_ROUTER, 6, text("2h"), 0, 2},   {MODULE_MISC, 0, text("KZR_OEM_LOG_FATAL"), 0, 4},
      {MODULE_MISC, 0, num(2), -1, 0},        {MODULE_NETWORK, 27, text("4"), -1, 0},
      {MODULE_MISC, 0, text(nullptr), -1, 0}, {MODULE_USIM, 2, num(0), -1, 0},
  };
  for (auto& c : cases) {
    // The label omits the web value, so cases for the same parameter, such as the three for
    // MODULE_MISC 0, look alike in a failure's trace.
    SCOPED_TRACE(testing::Message() << c.module_id << "/" << c.param_id);
    int32_t local = 4242;
    ASSERT_EQ(kzr_oem_json_get_enum_from_web_data(c.module_id, c.param_id, &c.web, &local), c.rc);
    EXPECT_EQ(local, c.rc == 0 ? c.local : 4242);
  }
}

}  // namespace
