// The traces of a fixed session on the web road, at the default log level, against a recording:
// every line the log file and the diagnostics service got, and standard output made of exactly
// the same messages. Making the trace cheaper must not change a byte of it. Time stamps, source
// line numbers and addresses differ from run to run and are left out; lines of different threads
// come in any order, so the lines are compared sorted.
//
// After a deliberate change of a traced text, record again with
//   KZR_TRACE_RECORD=1 build/bin/velmond_tests --gtest_filter='WebTraceLog.*'
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_module.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_main/kzr_main.h"
#include "kzr_main/kzr_oem_json_web_table.h"
#include "kzr_main/kzr_oem_tn_web_table.h"
#include "kzr_main/sock_srv.h"
#include "kzr_modules/usim/kzr_usim.h"
#include "kzr_test_dirs.h"
#include "kzr_time.h"
#include "kzr_timer.h"
#include "test_module.h"
#include "test_root.h"
#include "web_client.h"

namespace {

const std::string kRecording = kzr_test_source_dir() + "/velmond/tests/web_trace_session.txt";

// Reads a secret and a plain parameter and answers with a plain one.
int read_pin(cmd_data* req, test_module_ctx*) {
  char* pin = nullptr;
  int32_t slot = 0;
  if (kzr_oem_get_param_from_req_object(req, MODULE_USIM, USIM_PARAM_PIN, &pin, nullptr, 0) != 0 ||
      kzr_oem_get_param_from_req_object(req, MODULE_USIM, USIM_PARAM_CARD_SLOT, nullptr, &slot,
                                        0) != 0)
    return -1;
  int32_t state = slot + 1;
  kzr_oem_add_param_to_resp_object(req, MODULE_USIM, USIM_PARAM_PIN_STATE, &state);
  return 0;
}
// Answers with a secret.
int give_number(cmd_data* req, test_module_ctx*) {
  char number[] = "+4915112345678";
  kzr_oem_add_param_to_resp_object(req, MODULE_USIM, USIM_PARAM_MSISDN, number);
  return 0;
}
int fail_with_code(cmd_data* req, test_module_ctx*) {
  req->error_code = 1001;
  return 0;
}
const kzr_module_act usim_acts[] = {KZR_ACT(0, read_pin), KZR_ACT(1, give_number),
                                    KZR_ACT(2, fail_with_code)};
const kzr_module_act other_acts[] = {KZR_ACT(0, fail_with_code)};

kzr_oem_module trace_modules[] = {
    {.name = "trace_usim", .module_id = MODULE_USIM, .acts = usim_acts},
    {.name = "trace_sms", .module_id = MODULE_SMS, .acts = other_acts},
};

void* main_loop(void*) {
  kzr_oem_main_loop();
  return nullptr;
}

struct request {
  uint32_t msg_type;
  const char* text;
};
const request kSession[] = {
    {E_JSON_MSG_REQ,
     R"({"jsonrpc":"2.0","id":"1","method":"ReadPin","params":{"Pin":"1234","CardSlot":1,"Ratio":1.50}})"},
    {E_JSON_MSG_REQ,
     R"({"jsonrpc":"2.0","id":"2","method":"Both","params":{"x":[1,{"PUK":"87654321"}]}})"},
    {E_JSON_MSG_REQ, R"({"jsonrpc":"2.0","id":"3","method":"Number"})"},
    {E_JSON_MSG_REQ, R"({"jsonrpc":"2.0","id":"3a","method":"Fail","params":{}})"},
    {E_JSON_MSG_REQ, R"({"jsonrpc":"2.0","id":"4","method":"NoSuchMethod"})"},
    {E_JSON_MSG_REQ, "{\"jsonrpc\":\"2.0\",\"id\":\"5\",\"meth"},
    {E_TN_MSG_REQ, "getSingleFlashSMS&&page=1"},
    {E_TN_MSG_REQ, "noSuchMethod&pin=1234&a=%41\x01"},
};

// The records of a log text, each starting where `start` matches (at a line's start only, when
// asked).
std::vector<std::string> records(const std::string& text, const std::regex& start,
                                 bool line_start) {
  std::vector<size_t> at;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), start);
       it != std::sregex_iterator(); ++it) {
    size_t p = static_cast<size_t>(it->position());
    if (!line_start || p == 0 || text[p - 1] == '\n') at.push_back(p);
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < at.size(); i++)
    out.push_back(text.substr(at[i], (i + 1 < at.size() ? at[i + 1] : text.size()) - at[i]));
  return out;
}

bool within_30s(const std::function<bool()>& cond) {
  for (int i = 0; i < 3000 && !cond(); i++) kzr_time_sleep_ms(10);
  return cond();
}

std::string mask(std::string s) {
  // Addresses, and descriptors, which depend on what the test process has open.
  s = std::regex_replace(s, std::regex("0x[0-9a-f]{6,}"), "0xADDR");
  return std::regex_replace(s, std::regex("fd=\\d+"), "fd=N");
}

class WebTraceLog : public TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    std::filesystem::create_directories(root_ + "/dev/socket/qmux_webs");
    std::filesystem::create_directories(root_ + "/kzr-resource/resource/kzrcfg");
    Write("/kzr-resource/resource/kzrcfg/json_req_config_file",
          "{\"req\":\"ReadPin\",\"info\":[{\"module\":3,\"act\":0,\"id\":[19,1]}]}\n;\n"
          // Steps of one module: the order of their answers, which the trace shows, is fixed.
          "{\"req\":\"Both\",\"info\":[{\"module\":3,\"act\":1},{\"module\":3,\"act\":2}]}\n;\n"
          "{\"req\":\"Fail\",\"info\":[{\"module\":2,\"act\":0}]}\n;\n"
          "{\"req\":\"Number\",\"info\":[{\"module\":3,\"act\":1}]}\n;\n");
    Write("/var/diag.log", "");
    log_ = fopen(kzr_root_path("/data/velmond.log").c_str(), "a");
    ASSERT_NE(log_, nullptr);
    fflush(stdout);
    saved_stdout_ = dup(1);
    int out = open(kzr_root_path("/velmond.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(out, 0);
    dup2(out, 1);
    close(out);
    kzr_oem_log_level = KZR_OEM_LOG_LOW;
    kzr_oem_log_set_file(log_);
  }
  void TearDown() override {
    kzr_oem_log_set_file(nullptr);
    RestoreStdout();
    fclose(log_);
    TestRoot::TearDown();
  }
  // Standard output back to the test's own, where failures are reported.
  void RestoreStdout() {
    if (saved_stdout_ < 0) return;
    fflush(stdout);
    dup2(saved_stdout_, 1);
    close(saved_stdout_);
    saved_stdout_ = -1;
  }
  FILE* log_ = nullptr;
  int saved_stdout_ = -1;
};

TEST_F(WebTraceLog, SessionTracesAsRecorded) {
  ASSERT_EQ(kzr_timer_init(), 0);
  ASSERT_EQ(kzr_oem_json_web_data_init(), 0);
  ASSERT_EQ(kzr_oem_tn_web_data_init(), 0);
  kzr_thread_info_lock_init();
  ASSERT_EQ(kzr_oem_main_init(), 0);
  kzr_thread t = {};
  t.start = main_loop;
  ASSERT_EQ(kzr_thread_create(&t), 0);
  for (auto& m : trace_modules) ASSERT_EQ(kzr_oem_module_init(&m), 0);
  // The recording has the session served after start-up: a frame that came before the main loop
  // ran would wait on its queue and trace one hand-over more.
  ASSERT_TRUE(eventually([] { return kzr_main_serving(); }));
  ASSERT_EQ(kzr_sock_init(), 0);
  int fd = -1;
  ASSERT_TRUE(eventually([&] { return (fd = kzr_web_connect(root_)) >= 0; }));
  int frames = 0;
  for (const request& r : kSession) {
    kzr_web_answer a;
    ASSERT_EQ(kzr_web_send(fd, r.msg_type, r.text), 0);
    ASSERT_EQ(kzr_web_read_answer(fd, &a, 10000), 0) << r.text;
    frames += a.frames;
  }
  // The last lines of a request come after its answer left: wait for them.
  auto count = [](const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
  };
  ASSERT_TRUE(within_30s([&] {
    fflush(log_);
    std::string file = Slurp("/data/velmond.log");
    return count(file, "send_async_msg_to_client success") == frames &&
           count(file, "send multy times end") == static_cast<int>(std::size(kSession));
  }));
  kzr_oem_log_set_file(nullptr);
  RestoreStdout();
  std::string file = Slurp("/data/velmond.log");
  std::string diag = Slurp("/var/diag.log");
  std::string out = Slurp("/velmond.out");

  // Standard output holds the file's messages, each as "function(line) message", in some order.
  std::vector<std::string> lines =
      records(file, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] )"), false);
  std::vector<std::string> pieces;
  std::regex head(R"(^\[[^\]]*\] \S+ (\w+)\((\d+)\): ([\s\S]*)$)");
  for (const std::string& l : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, head)) << l;
    pieces.push_back(m[1].str() + "(" + m[2].str() + ") " + m[3].str());
  }
  for (size_t pos = 0; pos < out.size();) {
    auto best = pieces.end();
    for (auto p = pieces.begin(); p != pieces.end(); ++p) {
      if (out.compare(pos, p->size(), *p) == 0 &&
          (best == pieces.end() || p->size() > best->size()))
        best = p;
    }
    ASSERT_NE(best, pieces.end()) << "standard output has what the file has not: "
                                  << out.substr(pos, 200);
    pos += best->size();
    pieces.erase(best);
  }
  EXPECT_TRUE(pieces.empty()) << pieces.size() << " messages missing on standard output";

  // A client's departure is logged when the server happens to see it, before or after the
  // snapshot: those lines are left out of the comparison.
  auto departure = [](const std::string& t) {
    return t.find("sock finished") != std::string::npos;
  };
  std::vector<std::string> shown;
  for (const std::string& l : lines)
    if (!departure(l))
      shown.push_back("log  " + mask(std::regex_replace(
                                    l, std::regex(R"(^\[[^\]]*\] (\S+ \w+)\(\d+\))"), "$1(L)")));
  for (const std::string& d : records(diag, std::regex(R"([\w/]+\.(cc|h):\d+ ss=)"), true))
    if (!departure(d))
      shown.push_back(
          "diag " + mask(std::regex_replace(d, std::regex(R"(^([\w/]+\.(cc|h)):\d+ )"), "$1:L ")));
  std::sort(shown.begin(), shown.end());
  std::string got;
  for (const std::string& s : shown) got += s.back() == '\n' ? s : s + "\\\n";

  if (getenv("KZR_TRACE_RECORD")) std::ofstream(kRecording) << got;
  std::ifstream in(kRecording);
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str());
}

}  // namespace
