// Both request parsers with their fan-in: real module threads answer the steps, the answer frames
// are taken off the socket module's queue.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kzr_main/kzr_oem_json_web.h"
#include "kzr_main/kzr_oem_json_web_table.h"
#include "kzr_main/kzr_oem_tn_web.h"
#include "kzr_main/kzr_oem_tn_web_table.h"
#include "kzr_main/kzr_oem_web_req.h"
#include "kzr_timer.h"
#include "test_module.h"
#include "test_root.h"
#include "web_sock_capture.h"

namespace {

// Acts of the test modules: 0 answers {"m<module>": act}, 1 fails with the SMS module's 60601,
// 2 and 3 answer "state", 4 echoes the request's "page", 5 fails with -1.
int answer_member(cmd_data* req, const char* key, json_object* value) {
  if (!req->resp_object) req->resp_object = json_object_new_object();
  json_object_object_add(req->resp_object, key, value);
  return 0;
}
int act_member(cmd_data* req, test_module_ctx*) {
  return answer_member(req, "m", json_object_new_int(0));
}
int act_fail(cmd_data* req, test_module_ctx*) {
  req->error_code = 60601;
  return -1;
}
int act_state_two(cmd_data* req, test_module_ctx*) {
  return answer_member(req, "state", json_object_new_string("2"));
}
int act_state_three(cmd_data* req, test_module_ctx*) {
  answer_member(req, "error", json_object_new_int(77));
  return answer_member(req, "state", json_object_new_string("3"));
}
int act_echo_page(cmd_data* req, test_module_ctx*) {
  json_object* page = nullptr;
  if (!req->req_object || !json_object_object_get_ex(req->req_object, "page", &page)) {
    req->error_code = -1;
    return -1;
  }
  return answer_member(req, "page", json_object_get(page));
}
int act_minus_one(cmd_data* req, test_module_ctx*) {
  req->error_code = -1;
  return -1;
}
int act_fail_60602(cmd_data* req, test_module_ctx*) {
  req->error_code = 60602;
  return -1;
}

// Two-phase acts: each apply and put-back writes its line to the journal, in the order they run
// across the modules' threads; 52's check refuses, 53's apply fails, 54 cannot be put back, 55's
// apply waits until the test lets it answer.
std::mutex journal_lock;
std::vector<std::string> journal;
std::atomic<bool> hold_released{false};
void note(cmd_q_data* item, const char* what) {
  std::lock_guard<std::mutex> lock(journal_lock);
  journal.push_back(std::string(what) + " " + std::to_string(item->dest_m_id) + "." +
                    std::to_string(item->act_id));
}
std::vector<std::string> journal_take() {
  std::lock_guard<std::mutex> lock(journal_lock);
  return std::exchange(journal, {});
}
// The item of the step that runs on this thread: the journal names steps by module and act.
cmd_q_data* running(cmd_data* req) { return static_cast<web_data_q_data*>(req->user_data)->cmd; }
int check_pass(cmd_data*, test_module_ctx*) { return 0; }
int check_refuse(cmd_data* req, test_module_ctx*) {
  req->error_code = 60601;
  return -1;
}
int apply_note(cmd_data* req, test_module_ctx*) {
  note(running(req), "apply");
  return 0;
}
int apply_fail(cmd_data* req, test_module_ctx*) {
  note(running(req), "apply");
  req->error_code = 60601;
  return -1;
}
int apply_held(cmd_data* req, test_module_ctx*) {
  note(running(req), "apply");
  while (!hold_released.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 0;
}
int put_back_note(cmd_data* req, test_module_ctx*) {
  note(running(req), "undo");
  return 0;
}

// Form-style acts: getSMSlist is act 20 of MODULE_SMS.
const kzr_module_act acts[] = {
    KZR_ACT(0, act_member),
    KZR_ACT(1, act_fail),
    KZR_ACT(2, act_state_two),
    KZR_ACT(3, act_state_three),
    KZR_ACT(4, act_echo_page),
    KZR_ACT(5, act_minus_one),
    KZR_ACT(6, act_fail_60602),
    KZR_ACT(20, act_member),
    KZR_ACT_UNDO(50, apply_note, check_pass, put_back_note),
    KZR_ACT_UNDO(52, apply_note, check_refuse, put_back_note),
    KZR_ACT_UNDO(53, apply_fail, check_pass, put_back_note),
    KZR_ACT_FINAL(54, apply_note),
    KZR_ACT_UNDO(55, apply_held, check_pass, put_back_note),
};
const kzr_oem_module kRows = {.acts = acts, .answer_rule = KZR_ANSWER_HANDLER_SETS};

constexpr const char* kMethods =
    "{\"req\":\"One\",\"info\":[{\"module\":2,\"act\":0,\"id\":[1,2,40]}]}\n;\n"
    "{\"req\":\"FailThenOk\",\"info\":[{\"module\":2,\"act\":1},{\"module\":2,\"act\":0}]}\n;\n"
    "{\"req\":\"OkThenFail\",\"info\":[{\"module\":2,\"act\":0},{\"module\":2,\"act\":1}]}\n;\n"
    "{\"req\":\"Both\",\"info\":[{\"module\":2,\"act\":2},{\"module\":3,\"act\":0},"
    "{\"module\":2,\"act\":3}]}\n;\n"
    "{\"req\":\"Echo\",\"info\":[{\"module\":2,\"act\":4}]}\n;\n"
    "{\"req\":\"Minus\",\"info\":[{\"module\":2,\"act\":5}]}\n;\n"
    "{\"req\":\"NotStarted\",\"info\":[{\"module\":21,\"act\":0}]}\n;\n"
    "{\"req\":\"Hang\",\"info\":[{\"module\":2,\"act\":0},{\"module\":9,\"act\":0}]}\n;\n"
    "{\"req\":\"uploadBackupSettings\",\"info\":[{\"module\":2,\"act\":0}]}\n;\n"
    "{\"req\":\"AllApply\",\"info\":[{\"module\":3,\"act\":50},{\"module\":2,\"act\":50},"
    "{\"module\":3,\"act\":54}]}\n;\n"
    "{\"req\":\"CheckRefuses\",\"info\":[{\"module\":3,\"act\":50},{\"module\":2,\"act\":52},"
    "{\"module\":2,\"act\":53}]}\n;\n"
    "{\"req\":\"ApplyFails\",\"info\":[{\"module\":3,\"act\":50},{\"module\":2,\"act\":50},"
    "{\"module\":2,\"act\":53},{\"module\":3,\"act\":54}]}\n;\n"
    "{\"req\":\"FinalFirst\",\"info\":[{\"module\":3,\"act\":54},{\"module\":2,\"act\":50}]}\n;\n"
    "{\"req\":\"HeldApply\",\"info\":[{\"module\":2,\"act\":50},{\"module\":3,\"act\":55}]}\n;\n";

class WebParser : public TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    std::filesystem::create_directories(root_ + "/kzr-resource/resource/kzrcfg");
    Write("/kzr-resource/resource/kzrcfg/json_req_config_file", kMethods);
    ASSERT_EQ(kzr_timer_init(), 0);
    ASSERT_EQ(kzr_oem_json_web_data_init(), 0);
    ASSERT_EQ(kzr_oem_tn_web_data_init(), 0);
    kzr_thread_info_lock_init();
    cap.Register();
    test_module_register(MODULE_SMS, kRows);
    test_module_register(MODULE_USIM, kRows);
    sys = test_module_register(MODULE_SYS, kRows, false);  // never serves until started
  }
  // A socket item as the socket server posts it.
  static cmd_q_data* Item(uint32_t msg_type, const std::string& text, uint32_t rsp_code = 0) {
    cmd_q_data* item = kzr_malloc_cmd_q_data(E_KZR_CMD_REQ);
    auto* data = static_cast<cmd_data*>(item->data);
    data->req_buf_len = static_cast<uint32_t>(40 + text.size());
    data->req_buf = static_cast<uint8_t*>(calloc(1, 40 + text.size() + 128));
    uint32_t words[10] = {7, 0xa0, 0xb0, 0xc000, msg_type, 0, rsp_code, 0xd0, 0, 0x00ee0000};
    memcpy(data->req_buf, words, sizeof words);
    memcpy(data->req_buf + 40, text.data(), text.size());
    return item;
  }
  // Waits for the one answer of a request and returns its frames.
  std::vector<captured_frame> Answer() {
    std::vector<captured_frame> frames;
    eventually([&] {
      auto more = cap.Take();
      frames.insert(frames.end(), more.begin(), more.end());
      return !frames.empty() && (frames.back().hdr().frame_flags >> 8 & 0xff) == 1;
    });
    return frames;
  }
  std::string Json(const std::string& method, const std::string& extra = "") {
    int rc = kzr_oem_tn_json_data_parser(
        Item(E_JSON_MSG_REQ,
             "{\"jsonrpc\":\"2.0\",\"id\":\"9\",\"method\":\"" + method + "\"" + extra + "}"));
    auto frames = Answer();
    EXPECT_FALSE(frames.empty()) << method;
    if (frames.empty()) return "";
    last_hdr = frames[0].hdr();
    last_rc = rc;
    return sock_capture::Joined(frames);
  }
  std::string Form(const std::string& text, uint32_t rsp_code = 0) {
    last_rc = kzr_oem_tn_web_data_parser(Item(E_TN_MSG_REQ, text, rsp_code));
    auto frames = Answer();
    EXPECT_FALSE(frames.empty()) << text;
    if (frames.empty()) return "";
    last_hdr = frames[0].hdr();
    return sock_capture::Joined(frames);
  }
  sock_capture& cap = *new sock_capture{};  // registered: lives as long as the process
  test_module* sys = nullptr;
  kzr_sock_hdr last_hdr = {};
  int last_rc = 0;
};

TEST_F(WebParser, JsonAnswersMergeStepsAndCarryTheRequestWords) {
  EXPECT_EQ(Json("One", ",\"params\":{}"), R"({"jsonrpc":"2.0","result":{"m":0},"id":"9"})");
  EXPECT_EQ(last_rc, 0);
  EXPECT_EQ(last_hdr.peer_word0, 0xa0u);
  EXPECT_EQ(last_hdr.msg_type, E_JSON_MSG_RSP);
  EXPECT_EQ(last_hdr.cust_flag, 0u);
  EXPECT_EQ(last_hdr.result_code, 0u);
  EXPECT_EQ(last_hdr.peer_word6, 0xd0u);
  EXPECT_EQ(last_hdr.frame_flags, 0x00ee0101u);
  // Three steps over two modules: the later "state" wins, every member is there.
  json_object* both = json_tokener_parse(Json("Both").c_str());
  json_object* result = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(both, "result", &result));
  EXPECT_EQ(json_object_object_length(result), 3);
  json_object_put(both);
  EXPECT_EQ(Json("Echo", R"(,"params":{"page":"3"})"),
            R"({"jsonrpc":"2.0","result":{"page":"3"},"id":"9"})");
}

TEST_F(WebParser, JsonFirstFailureDecidesWhateverAnswersAfterIt) {
  const std::string sms_error =
      R"({"jsonrpc":"2.0","error":{"code":"060601","message":"Send SMS failed."},"id":"9"})";
  EXPECT_EQ(Json("FailThenOk"), sms_error);
  EXPECT_EQ(last_hdr.result_code, 60601u);
  EXPECT_EQ(Json("OkThenFail"), sms_error);
  EXPECT_EQ(Json("Minus"),
            R"({"jsonrpc":"2.0","error":{"code":"-1","message":"unknown error"},"id":"9"})");
  EXPECT_EQ(Json("NotStarted"),
            R"({"jsonrpc":"2.0","error":{"code":"111111111","message":"unknown error"},"id":"9"})");
}

TEST_F(WebParser, JsonRequestsRefusedAsAWhole) {
  const std::string no_id =
      R"({"jsonrpc":"2.0","error":{"code":"-32700","message":"Parse error"},"id":""})";
  const std::string one =
      R"({"jsonrpc":"2.0","error":{"code":"-32700","message":"Parse error"},"id":"1"})";
  struct {
    const char* text;
    std::string answer;
  } cases[] = {
      {"not json", no_id},
      {"[1,2]", no_id},
      {R"({"jsonrpc":"1.0","id":"1","method":"One"})", no_id},
      {R"({"jsonrpc":2,"id":"1","method":"One"})", no_id},
      {R"({"id":"1","method":"One"})", no_id},
      {R"({"jsonrpc":"2.0","id":1,"method":"One"})", no_id},
      {R"({"jsonrpc":"2.0","id":"1"})",
       R"({"jsonrpc":"2.0","error":{"code":"-32700","message":"Parse error"},"id":"1"})"},
      {R"({"jsonrpc":"2.0","id":"12345678901234","method":"Nope"})",
       R"({"jsonrpc":"2.0","error":{"code":"-32700","message":"Parse error"},"id":"12345678901234"})"},
      {"", no_id},
      // Compared as whole texts: a NUL inside does not leave a valid prefix.
      {R"({"jsonrpc":"2.0\u0000x","id":"1","method":"One"})", no_id},
      {R"({"jsonrpc":"2.0","id":"1","method":"One\u0000x"})", one},
      // "params" that is present must be an object: its members are what the steps read.
      {R"({"jsonrpc":"2.0","id":"1","method":"One","params":[{"a":1}]})", one},
      {R"({"jsonrpc":"2.0","id":"1","method":"One","params":"a=1"})", one},
      {R"({"jsonrpc":"2.0","id":"1","method":"One","params":1})", one},
      {R"({"jsonrpc":"2.0","id":"1","method":"One","params":null})", one},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kzr_oem_tn_json_data_parser(Item(E_JSON_MSG_REQ, c.text)), -1) << c.text;
    auto frames = Answer();
    ASSERT_EQ(frames.size(), 1u) << c.text;
    EXPECT_EQ(frames[0].text(), c.answer) << c.text;
    EXPECT_EQ(frames[0].hdr().msg_type, E_JSON_MSG_REQ);  // a refusal keeps the request's type
  }
}

TEST_F(WebParser, JsonIdIsCutToTenCharactersInAnAnswer) {
  std::string text = Json("One\",\"id\":\"12345678901234");  // a later "id" member wins
  EXPECT_NE(text.find("\"id\":\"1234567890\""), std::string::npos) << text;
}

TEST_F(WebParser, UploadBackupSettingsCarriesCustFlag2) {
  Json("uploadBackupSettings");
  EXPECT_EQ(last_hdr.cust_flag, 2u);
  EXPECT_EQ(kzr_oem_tn_json_data_parser(Item(
                E_JSON_MSG_REQ, R"({"jsonrpc":"2.0","id":"1","method":"uploadBackupSettingsX"})")),
            -1);
  auto frames = Answer();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].hdr().cust_flag, 2u);
}

TEST_F(WebParser, StepThatNeverAnswersTimesOutAndLateAnswersAreFreed) {
  ASSERT_EQ(kzr_oem_tn_json_data_parser(
                Item(E_JSON_MSG_REQ, R"({"jsonrpc":"2.0","id":"h","method":"Hang","params":{}})")),
            0);
  ASSERT_EQ(kzr_oem_tn_web_data_parser(Item(E_TN_MSG_REQ, "x")), -1);
  Answer();  // the refusal of the form-style request
  ASSERT_EQ(kzr_timer_test_advance(KZR_WEB_REQ_TIMEOUT_SEC - 1, 0), 0);
  ASSERT_TRUE(test_module_barrier(MODULE_SMS));  // the step that answers has answered
  EXPECT_TRUE(cap.Take().empty());
  ASSERT_EQ(kzr_timer_test_advance(1, 0), 0);
  auto frames = Answer();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].text(),
            R"({"jsonrpc":"2.0","error":{"code":"-32000","message":"Server error"},"id":"h"})");
  EXPECT_EQ(frames[0].hdr().msg_type, E_JSON_MSG_RSP);
  // The late answer only gives its step back: no second answer, nothing left allocated.
  test_module_start(sys);
  ASSERT_TRUE(test_module_barrier(MODULE_SYS));
  EXPECT_TRUE(cap.Take().empty());
}

// The time-out sweep runs while a request waits for its steps and stops when none does: an idle
// daemon's timer thread is not woken every second for nothing, and a later request still times out.
TEST_F(WebParser, TheTimeOutSweepRunsOnlyWhileARequestIsPending) {
  ASSERT_EQ(kzr_timer_test_hold(1), 0);
  EXPECT_EQ(Json("One", ",\"params\":{}"), R"({"jsonrpc":"2.0","result":{"m":0},"id":"9"})");
  ASSERT_EQ(kzr_timer_test_advance(1, 0), 0);  // a sweep that was running sees nothing pending
  const uint64_t idle_from = kzr_timer_test_expiries();
  ASSERT_EQ(kzr_timer_test_advance(600, 0), 0);
  EXPECT_EQ(kzr_timer_test_expiries() - idle_from, 0u) << "expiries while nothing was pending";
  ASSERT_EQ(kzr_oem_tn_json_data_parser(
                Item(E_JSON_MSG_REQ, R"({"jsonrpc":"2.0","id":"h","method":"Hang","params":{}})")),
            0);
  const uint64_t pending_from = kzr_timer_test_expiries();
  ASSERT_EQ(kzr_timer_test_advance(KZR_WEB_REQ_TIMEOUT_SEC, 0), 0);
  EXPECT_EQ(kzr_timer_test_expiries() - pending_from, KZR_WEB_REQ_TIMEOUT_SEC);
  auto frames = Answer();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].text(),
            R"({"jsonrpc":"2.0","error":{"code":"-32000","message":"Server error"},"id":"h"})");
  ASSERT_EQ(kzr_timer_test_advance(600, 0), 0);
  EXPECT_EQ(kzr_timer_test_expiries() - pending_from, KZR_WEB_REQ_TIMEOUT_SEC);
  // The late answer gives its step back; nothing else is answered.
  test_module_start(sys);
  ASSERT_TRUE(test_module_barrier(MODULE_SYS));
  EXPECT_TRUE(cap.Take().empty());
  ASSERT_EQ(kzr_timer_test_hold(0), 0);
}

// A writer of several steps is one outcome: all its checks pass before any step applies, the steps
// apply in order, and a failure has the applied ones put back, last first, before the answer.
TEST_F(WebParser, WritersApplyWholeOrPutBackInReverse) {
  const std::string sms_error =
      R"({"jsonrpc":"2.0","error":{"code":"060601","message":"Send SMS failed."},"id":"9"})";
  const std::string parse_error =
      R"({"jsonrpc":"2.0","error":{"code":"-32700","message":"Parse error"},"id":"9"})";
  struct {
    const char* method;
    std::string answer;
    std::vector<std::string> journal;
  } cases[] = {
      {"AllApply",
       R"({"jsonrpc":"2.0","result":{},"id":"9"})",
       {"apply 3.50", "apply 2.50", "apply 3.54"}},
      // The refusal of step 2 leaves step 1 unapplied, and step 3 never runs.
      {"CheckRefuses", sms_error, {}},
      {"ApplyFails",
       sms_error,
       {"apply 3.50", "apply 2.50", "apply 2.53", "undo 2.50", "undo 3.50"}},
      // An act that cannot be put back runs last or the request is refused whole.
      {"FinalFirst", parse_error, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    journal_take();
    EXPECT_EQ(Json(c.method, ",\"params\":{}"), c.answer);
    // Whatever ran for the request ran before its answer.
    EXPECT_EQ(journal_take(), c.journal);
  }
}

// A request answered by its time-out while a step applies is put back whole once that step
// answers, since its client was told it failed; the record goes with the last put-back.
TEST_F(WebParser, AWriterThatTimedOutWhileApplyingIsPutBack) {
  journal_take();
  hold_released = false;
  ASSERT_EQ(kzr_oem_tn_json_data_parser(Item(
                E_JSON_MSG_REQ, R"({"jsonrpc":"2.0","id":"h","method":"HeldApply","params":{}})")),
            0);
  ASSERT_TRUE(eventually([] {
    std::lock_guard<std::mutex> lock(journal_lock);
    return journal.size() == 2;
  }));
  ASSERT_EQ(kzr_timer_test_advance(KZR_WEB_REQ_TIMEOUT_SEC, 0), 0);
  auto frames = Answer();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].text(),
            R"({"jsonrpc":"2.0","error":{"code":"-32000","message":"Server error"},"id":"h"})");
  hold_released = true;
  ASSERT_TRUE(eventually([] {
    std::lock_guard<std::mutex> lock(journal_lock);
    return journal.size() == 4;
  }));
  EXPECT_EQ(journal_take(),
            (std::vector<std::string>{"apply 2.50", "apply 3.55", "undo 3.55", "undo 2.50"}));
  ASSERT_TRUE(test_module_barrier(MODULE_SMS));
  EXPECT_TRUE(cap.Take().empty());
}

TEST_F(WebParser, FormAnswerMergesMembersAndAddsError) {
  // The error starts from 0 whatever the request's reply-code word holds.
  EXPECT_EQ(Form("getSMSlist", 5), R"({"m":0,"error":0})");
  EXPECT_EQ(last_rc, 0);
  EXPECT_EQ(last_hdr.msg_type, E_TN_MSG_RSP);
  EXPECT_EQ(last_hdr.result_code, 0u);
  EXPECT_EQ(last_hdr.peer_word2, 0xc000u);
  // Five steps of one module, in order: the failing step answered last decides, through the
  // form-style reply codes (60602 is 2); a step's own "error" member is replaced.
  EXPECT_EQ(Form("getSMSStoreState"), R"({"state":"2","error":2})");
  EXPECT_EQ(last_hdr.result_code, 2u);
}

TEST_F(WebParser, FormRequestsRefusedAsAWhole) {
  for (const char* text : {"", "&&", "noSuchMethod&a=1", "getSMSlist&id=[3,4"}) {
    EXPECT_EQ(Form(text, 0), R"({"error":1})") << text;
    EXPECT_EQ(last_rc, -1);
    EXPECT_EQ(last_hdr.msg_type, E_TN_MSG_RSP);
    EXPECT_EQ(last_hdr.result_code, 1u);
  }
}

TEST(TnParams, PiecesBecomeStringsAndLists) {
  struct {
    const char* pieces;
    const char* object;  // nullptr: no object
    int rc;
  } cases[] = {
      {"", nullptr, 0},
      {"&&", nullptr, 0},
      {"key=a%2Bb+c", R"({"key":"a+b c"})", 0},
      {"id=[3,4,5]", R"({"id":["3","4","5"]})", 0},
      {"id=[]", R"({"id":[""]})", 0},
      {"id=[3,,5]", R"({"id":["3"]})", 0},
      {"id=[3,4", nullptr, -1},
      {"flag", R"({"flag":""})", 0},
      {"=5", R"({})", 0},
      {"=[5", nullptr, -1},
      {"a%3Db=c", R"({"a=b":"c"})", 0},
      {"a%26b=c", R"({"a&b":"c"})", 0},
      {"a=1&a=2", R"({"a":"2"})", 0},
      {"l=[1,2]tail]", R"({"l":["1","2"]})", 0},
      // An item that begins with a brace is one JSON object, commas and brackets inside it too.
      {"l=[{\"a\":\"1,]\",\"b\":{\"c\":2}},x]", R"({"l":[{"a":"1,]","b":{"c":2}},"x"]})", 0},
      {"l=%5B%7B%22a%22%3A1%7D%5D", R"({"l":[{"a":1}]})", 0},
      {"l=[{\"a\":1}]", R"({"l":[{"a":1}]})", 0},
      {"l=[{\"a\":1]", nullptr, -1},
      {"l=[{\"a\":1}x]", nullptr, -1},
      {"l=[{a}]", nullptr, -1},
      {"l=[{}{}]", nullptr, -1},
      // A decoded NUL stays inside the value for the reader to refuse.
      {"n=25%00x", R"({"n":"25\u0000x"})", 0},
  };
  for (const auto& c : cases) {
    std::string buf = c.pieces;
    json_object* params = nullptr;
    EXPECT_EQ(kzr_oem_tn_parse_params(buf.data(), &params), c.rc) << c.pieces;
    if (!c.object) {
      EXPECT_EQ(params, nullptr) << c.pieces;
    } else {
      ASSERT_NE(params, nullptr) << c.pieces;
      EXPECT_STREQ(json_object_to_json_string_ext(params, JSON_C_TO_STRING_PLAIN), c.object)
          << c.pieces;
    }
    json_object_put(params);
  }
}

// A list holds up to 256 items; a longer one fails the request instead of losing its tail.
TEST(TnParams, ListsTakeUpTo256ItemsAndRefuseMore) {
  for (int count : {101, 256, 257}) {
    std::string list = "l=[";
    for (int i = 0; i < count; i++) list += std::to_string(i) + (i + 1 < count ? "," : "]");
    json_object* params = nullptr;
    if (count > KZR_MAX_REQ_PARAM_ARRAY_COUNT) {
      EXPECT_EQ(kzr_oem_tn_parse_params(list.data(), &params), -1) << count;
      EXPECT_EQ(params, nullptr) << count;
      continue;
    }
    ASSERT_EQ(kzr_oem_tn_parse_params(list.data(), &params), 0) << count;
    json_object* l = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(params, "l", &l));
    EXPECT_EQ(json_object_array_length(l), static_cast<size_t>(count));
    json_object_put(params);
  }
}

}  // namespace
