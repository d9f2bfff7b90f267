// The web road through the real daemon: requests over the local socket, fanned out to the module
// threads and answered. The answers checked here are a module's failure (reading a message without
// its index), the framework's "not started" error and the parsers' own.
#include <fcntl.h>
#include <json-c/json.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "daemon.h"
#include "kzr_test_dirs.h"
#include "kzr_test_secret.h"
#include "web_client.h"

namespace {

// One method per step shape, in the method file's own format.
constexpr const char* kMethodFile =
    "{\"req\":\"GetSystemStatus\",\"info\":[{\"module\":15,\"act\":0,\"id\":[1,2]},"
    "{\"module\":6,\"act\":1},{\"module\":2,\"act\":2}]}\n;\n"
    "{\"req\":\"GetSmsSettings\",\"info\":[{\"module\":2,\"act\":9,\"id\":[14]}]}\n;\n";

// Each test calls StartDaemon itself instead of leaving it to SetUp, so that it can first write
// files the daemon must find at start, as the test with a disabled thread does.
class WebRoad : public DaemonRoot {
 protected:
  void StartDaemon(const std::vector<std::string>& args = {}) {
    // The method file has to be in place before Start. It gives GetSystemStatus three steps, on
    // modules 15, 6 and 2, and GetSmsSettings a single one, on module 2.
    Write("/kzr-resource/resource/kzrcfg/json_req_config_file", kMethodFile);
    Start(args);
    // A started process need not be listening yet, so the wait ends at the first connection that
    // succeeds. Each probe is closed without sending a request.
    ASSERT_TRUE(Eventually([this] {
      int fd = kzr_web_connect(root_);
      if (fd >= 0) close(fd);
      return fd >= 0;
    }));
  }
  // Sends one request on a new connection and returns the answer, "" when none came.
  std::string Call(uint32_t msg_type, const std::string& text, kzr_web_answer* out = nullptr) {
    int fd = kzr_web_connect(root_);
    if (fd < 0) return "";
    kzr_web_answer answer;
    bool ok = kzr_web_send(fd, msg_type, text) == 0 && kzr_web_read_answer(fd, &answer, 10000) == 0;
    close(fd);
    EXPECT_TRUE(answer.well_formed);
    // The answer is handed over even when sending or reading failed, while the returned text is
    // then "". After a failed connect, *out is left untouched.
    if (out) *out = answer;
    return ok ? answer.text : "";
  }
  static json_object* Parse(const std::string& text) { return json_tokener_parse(text.c_str()); }
  // Looks up one member, or a member of a member, as text. A number and a string of the same
  // digits read alike, so callers compare codes as strings. Unparsable text gives "<missing>" just
  // as an absent member does.
  static std::string Member(const std::string& text, const char* path1,
                            const char* path2 = nullptr) {
    json_object* obj = Parse(text);
    json_object* v = nullptr;
    std::string out = "<missing>";
    if (obj && json_object_object_get_ex(obj, path1, &v) &&
        (!path2 || json_object_object_get_ex(v, path2, &v)))
      out = json_object_get_string(v);
    // The string belongs to the parsed tree, so it is copied into out before the tree is released.
    json_object_put(obj);
    return out;
  }
  // Runs webcall as a user would.
  std::string Webcall(const std::string& args) {
    // popen passes the command to a shell, so callers put single quotes around JSON arguments.
    // Only standard output is captured.
    std::string cmd = kzr_test_binary_dir() + "/bin/webcall --root '" + root_ + "' " + args;
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose returns a wait status, not an exit code; tests take it apart with WEXITSTATUS.
    last_status_ = pclose(p);
    return out;
  }
  int last_status_ = 0;
};

TEST_F(WebRoad, JsonRequestFansOutAndIsAnsweredOnce) {
  StartDaemon();
  kzr_web_answer answer;
  std::string text = Call(
      E_JSON_MSG_REQ,
      R"({"jsonrpc":"2.0","id":"17","method":"GetSystemStatus","params":{"pin":"1234"}})", &answer);
  // Every module of the method answers: one answer, without an error.
  EXPECT_EQ(Member(text, "jsonrpc"), "2.0");
  // An empty answer would pass this check too; the check for a result below rules that out.
  EXPECT_EQ(Member(text, "error"), "<missing>") << text;
  EXPECT_NE(Member(text, "result"), "<missing>") << text;
  EXPECT_EQ(Member(text, "id"), "17");
  EXPECT_EQ(answer.first.msg_type, E_JSON_MSG_RSP);
  EXPECT_EQ(static_cast<int32_t>(answer.first.result_code), 0);
  EXPECT_EQ(answer.frames, 1);
  // The request's PIN never reaches the daemon's output.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Stop();
  EXPECT_FALSE(kzr_test_logs_value(Slurp("/velmond.out"), "1234"));
}

TEST_F(WebRoad, FormRequestIsAnsweredWithItsErrorMember) {
  StartDaemon();
  kzr_web_answer answer;
  // A message read without its index fails: the module's error is both the member and the code.
  std::string text = Call(E_TN_MSG_REQ, "getSingleSMS&&page=1", &answer);
  // Read as signed, so that to_string below prints a negative code with its minus sign, as the
  // text carries it.
  int32_t code = static_cast<int32_t>(answer.first.result_code);
  EXPECT_NE(code, 0);
  EXPECT_EQ(text, "{\"error\":" + std::to_string(code) + "}");
  EXPECT_EQ(answer.first.msg_type, E_TN_MSG_RSP);
  EXPECT_EQ(Call(E_TN_MSG_REQ, "noSuchMethod&a=1"), "{\"error\":1}");
  EXPECT_EQ(Call(E_TN_MSG_REQ, "getSMSlist&id=[3,4"), "{\"error\":1}");
}

TEST_F(WebRoad, StepToAModuleThatIsNotStarted) {
  // Written before the start, because it names a thread that the daemon is to leave out.
  Write("/usr/oem/kzr_disable_thread", "thread_sms");
  StartDaemon();
  EXPECT_EQ(Call(E_TN_MSG_REQ, "getSMSlist"), "{\"error\":111111111}");
  std::string text =
      Call(E_JSON_MSG_REQ, R"({"jsonrpc":"2.0","id":"a","method":"GetSmsSettings"})");
  // The module's only step cannot run, so its error becomes the whole answer: a nested code here,
  // a bare member in the form answer above.
  EXPECT_EQ(Member(text, "error", "code"), "111111111");
}

TEST_F(WebRoad, LongAnswerArrivesInSeveralFramesAndIsReassembled) {
  StartDaemon();
  std::string id(7000, 'i');
  kzr_web_answer answer;
  std::string text = Call(
      E_JSON_MSG_REQ, R"({"jsonrpc":"2.0","method":"NoSuchMethod","id":")" + id + "\"}", &answer);
  // The count follows from the 7000-byte id and the frame size; changing either can change it.
  EXPECT_EQ(answer.frames, 3);
  EXPECT_TRUE(answer.well_formed);
  EXPECT_EQ(Member(text, "id"), id);  // a refusal carries the whole id
  EXPECT_EQ(Member(text, "error", "code"), "-32700");
  EXPECT_EQ(answer.first.msg_type, E_JSON_MSG_REQ);  // a refusal keeps the request's type
}

TEST_F(WebRoad, WebcallPrintsTheAnswer) {
  StartDaemon();
  EXPECT_EQ(Webcall("'{\"jsonrpc\":\"2.0\",\"id\":\"1\",\"method\":\"x\"}'"),
            "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":\"-32700\",\"message\":\"Parse error\"},"
            "\"id\":\"1\"}\n");
  // The exit status tells whether an answer came, not whether it was a success: this one is an
  // error and still gives 0.
  EXPECT_EQ(WEXITSTATUS(last_status_), 0);
  // The same request sent directly supplies the expected text, so no module error code is fixed
  // here.
  EXPECT_EQ(Webcall("--form getSingleSMS"), Call(E_TN_MSG_REQ, "getSingleSMS") + "\n");
  Stop();
  EXPECT_EQ(Webcall("--form getSingleSMS"), "");
  EXPECT_NE(WEXITSTATUS(last_status_), 0);
}

TEST_F(WebRoad, BadInputLeavesTheDaemonServing) {
  StartDaemon();
  // Sends the bytes in pieces and hangs up without reading. MSG_NOSIGNAL turns a connection the
  // daemon has already closed into a failed send instead of a SIGPIPE that would end the test
  // program.
  auto raw = [this](const std::string& bytes, size_t piece) {
    int fd = kzr_web_connect(root_);
    ASSERT_GE(fd, 0);
    for (size_t i = 0; i < bytes.size(); i += piece) {
      ASSERT_GT(send(fd, bytes.data() + i, std::min(piece, bytes.size() - i), MSG_NOSIGNAL), 0);
    }
    close(fd);
  };
  // Builds a frame by hand, so that magic and length can be wrong: magic at byte 0, length at byte
  // 4, both in host byte order, the rest of the head zero. An honest length counts the head as
  // well as the text.
  auto frame = [](const std::string& text, uint32_t magic, uint32_t len) {
    std::string f(KZR_SOCK_HEAD_LEN, '\0');
    f += text;
    memcpy(f.data(), &magic, 4);
    memcpy(f.data() + 4, &len, 4);
    return f;
  };
  std::string good = "{\"jsonrpc\":\"2.0\",\"id\":\"1\",\"method\":\"GetSmsSettings\"}";
  uint32_t len = static_cast<uint32_t>(KZR_SOCK_HEAD_LEN + good.size());
  raw(frame(good, 0x6b636170, len), 1000);                    // wrong magic
  raw(frame(good, KZR_SOCK_MAGIC, 9000), 1000);               // a length that lies
  raw(frame(good, KZR_SOCK_MAGIC, len).substr(0, 60), 1000);  // truncated
  std::string junk(5000, '\0');
  // A fixed pattern, so a failure repeats: the bytes start 0, 138, 25, 163 and recur every 251.
  for (size_t i = 0; i < junk.size(); i++) junk[i] = static_cast<char>(i * 7919 % 251);
  raw(junk, 333);
  for (int i = 0; i < 200; i++) {
    int fd = kzr_web_connect(root_);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  // A frame written a few bytes at a time is served like any other.
  int fd = kzr_web_connect(root_);
  ASSERT_GE(fd, 0);
  std::string f = frame(good, KZR_SOCK_MAGIC, len);
  // Three bytes at a time split even the 4-byte magic over two sends, and the pause gives the
  // daemon a chance to read between them.
  for (size_t i = 0; i < f.size(); i += 3) {
    ASSERT_GT(send(fd, f.data() + i, std::min<size_t>(3, f.size() - i), MSG_NOSIGNAL), 0);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  kzr_web_answer answer;
  ASSERT_EQ(kzr_web_read_answer(fd, &answer, 10000), 0);
  close(fd);
  EXPECT_EQ(Member(answer.text, "id"), "1");
  EXPECT_TRUE(Running());
  // The missing index makes an error member the expected answer here; its presence shows that
  // requests are still answered.
  EXPECT_NE(Member(Call(E_TN_MSG_REQ, "getSingleSMS"), "error"), "<missing>");
  EXPECT_EQ(Member(Call(E_JSON_MSG_REQ, "not json"), "error", "code"), "-32700");
}

TEST_F(WebRoad, ConcurrentClientsEachGetTheirOwnAnswers) {
  StartDaemon();
  constexpr int kClients = 16, kRequests = 20;
  // The threads only count matches; the single check comes after the join, so a failed connect or
  // exchange shows as a total below 320.
  std::atomic<int> right{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; c++) {
    clients.emplace_back([&, c] {
      int fd = kzr_web_connect(root_);
      if (fd < 0) return;
      for (int i = 0; i < kRequests; i++) {
        // Unique over all clients, since i stays below 100: client 3's request 7 has id 307.
        std::string id = std::to_string(c * 100 + i);
        const char* method = i % 2 ? "GetSystemStatus" : "GetSmsSettings";
        kzr_web_answer answer;
        if (kzr_web_send(fd, E_JSON_MSG_REQ,
                         R"({"jsonrpc":"2.0","id":")" + id + R"(","method":")" + method + "\"}",
                         static_cast<uint32_t>(i)) != 0 ||
            kzr_web_read_answer(fd, &answer, 10000) != 0)
          break;
        // The request number, sent in the frame head, must come back along with the id, which ties
        // the answer to its request in both head and text.
        if (Member(answer.text, "id") == id && answer.first.peer_word0 == static_cast<uint32_t>(i))
          right++;
      }
      close(fd);
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(right.load(), kClients * kRequests);
}

}  // namespace
