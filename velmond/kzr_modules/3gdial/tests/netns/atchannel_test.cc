// The AT command channel against the stand-in modem card on a pseudo-terminal: sorting of final,
// intermediate and unsolicited lines, PDUs, the buffer limit, busy, close and hang-up, time-outs
// and the field parser.
#include "kzr_modules/3gdial/atchannel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "kzr_modules/3gdial/tests/dial_test.h"

namespace {

// Guards seen: the channel calls the handler from its own reading thread while the test thread
// looks at the list.
std::mutex seen_lock;
std::vector<std::string> seen;  // unsolicited lines; a PDU pair as "LINE|PDU"
// The two callbacks are registered as lambdas without captures, so they can only reach counters at
// file scope. They are atomic because a callback may run on a thread other than the test's.
std::atomic<int> closed_calls{0};
std::atomic<int> timeout_calls{0};

void on_unsolicited(const char* line, const char* pdu) {
  std::lock_guard<std::mutex> guard(seen_lock);
  seen.push_back(pdu ? std::string(line) + "|" + pdu : std::string(line));
}

// Each key is a command and its array holds the lines sent back; null means the command is taken
// but never answered. AT+PART gets an intermediate line and no final one, so its sender keeps
// waiting with a partial answer. The "PDU" entry answers the message body that follows the "> "
// prompt.
constexpr const char* kScript = R"({"answers": {
  "AT+CONN": ["CONNECT 115200"],
  "AT+CME": ["+CME ERROR: 10"],
  "AT+OKONLY": ["OK"],
  "AT+ERRONLY": ["ERROR"],
  "AT+CSQ": ["+CSQ: 1,2", "+CSQ: 3,4", "OK"],
  "AT+COPS=?": ["+COPS: a", "junk", "+COPS: b", "OK"],
  "AT+CGSN": ["IMEI", "123456", "OK"],
  "AT+CMGS=23": ["> "],
  "PDU": ["+CMGS: 5", "OK"],
  "AT+PART": ["+PART: 1"],
  "AT+SILENT": null,
  "ATE0Q0V1": null
}})";

class AtChannel : public DialTest {
 protected:
  // The channel, its callbacks and its time-out belong to the process and not to the fixture, so
  // each test resets them here. The lists and counters are cleared before the channel opens,
  // because from then on a line may arrive at any moment.
  void SetUp() override {
    DialTest::SetUp();
    {
      std::lock_guard<std::mutex> guard(seen_lock);
      seen.clear();
    }
    closed_calls = timeout_calls = 0;
    ASSERT_TRUE(modem_.Start(root_, 1, kScript));
    int fd = open(modem_.Slave(0).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    at_register_closed_cb([] { closed_calls++; });
    at_register_timeout_cb([] { timeout_calls++; });
    // Undoes the 200 that the time-out test sets, so that a test holding a command pending is not
    // cut short.
    at_set_command_timeout(0);
    ASSERT_EQ(at_channel_open(fd, on_unsolicited), 0);
  }
  // The channel closes before the base class stops the modem; in the other order the stop could
  // reach it as a hang-up and run the closed callback. Some tests have closed the channel already,
  // so a second close has to be harmless.
  void TearDown() override {
    at_channel_close();
    DialTest::TearDown();
  }
  // Hands out a copy made under the lock, so callers can search and compare it while more lines
  // arrive.
  static std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> guard(seen_lock);
    return seen;
  }
  static bool Saw(const std::string& line) {
    return dial_eventually([&] {
      auto s = Seen();
      return std::find(s.begin(), s.end(), line) != s.end();
    });
  }
  // Sends on another thread and returns once the modem has the command.
  std::future<int> Pending(const std::string& command, at_command_type type, const char* prefix,
                           at_response** out) {
    // The count is taken before sending, so an earlier use of the same command does not satisfy
    // the wait: with one already received, the wait ends at two. The lambda copies the command
    // text but only the pointers prefix and out, so what they point to must live until get()
    // returns.
    int before = modem_.Count(command);
    auto f = std::async(std::launch::async, [=] {
      return at_send_command_full(command.c_str(), type, prefix, nullptr, out);
    });
    // EXPECT and not ASSERT, since a gtest ASSERT can only return from a void function.
    EXPECT_TRUE(dial_eventually([&] { return modem_.Count(command) > before; }));
    return f;
  }
  static std::vector<std::string> Lines(const at_response* r) {
    std::vector<std::string> v;
    for (at_line* l = r ? r->lines : nullptr; l; l = l->next) v.push_back(l->text);
    return v;
  }
};

TEST_F(AtChannel, LinesWithoutAPendingCommandAreUnsolicited) {
  // RING comes last as a marker. Lines are handled in order, so once it is seen the two before it
  // have been dealt with and a missing "EOF" really was dropped.
  ASSERT_TRUE(modem_.Send(0, "\r\nOK\r\nEOF\r\nRING\r\n"));
  ASSERT_TRUE(Saw("RING"));
  EXPECT_EQ(Seen(), (std::vector<std::string>{"OK", "RING"}));  // "EOF" is dropped
}

TEST_F(AtChannel, AnswersAreSortedByTheCommandType) {
  struct Case {
    const char* command;
    at_command_type type;
    const char* prefix;
    int rc;
    int success;
    const char* final_line;  // nullptr: no response handed over
    std::vector<std::string> lines;
    const char* unsolicited;  // a line of the answer the handler gets
  };
  // A final error line is still an answer: AT+ERRONLY returns 0 with success 0. A good final line
  // without the expected one is not: AT+OKONLY returns AT_ERROR_NO_LINE and no response. For
  // AT+CSQ the first matching line fills the single place and the second goes to the handler. A
  // number command takes the line "123456" and passes "IMEI" on.
  const Case cases[] = {
      {"AT+CONN", AT_TYPE_NONE, nullptr, 0, 1, "CONNECT 115200", {}, nullptr},
      {"AT+CME", AT_TYPE_NONE, nullptr, 0, 0, "+CME ERROR: 10", {}, nullptr},
      {"AT+OKONLY", AT_TYPE_ONE_LINE, "+CSQ:", AT_ERROR_NO_LINE, 0, nullptr, {}, nullptr},
      {"AT+ERRONLY", AT_TYPE_ONE_LINE, "+CSQ:", 0, 0, "ERROR", {}, nullptr},
      {"AT+CSQ", AT_TYPE_ONE_LINE, "+CSQ:", 0, 1, "OK", {"+CSQ: 1,2"}, "+CSQ: 3,4"},
      {"AT+COPS=?", AT_TYPE_LINES, "+COPS:", 0, 1, "OK", {"+COPS: a", "+COPS: b"}, "junk"},
      {"AT+CGSN", AT_TYPE_NUMBER, nullptr, 0, 1, "OK", {"123456"}, "IMEI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    at_response* r = nullptr;
    int rc;
    if (c.type == AT_TYPE_ONE_LINE)
      rc = at_send_command_one_line(c.command, c.prefix, &r);
    else if (c.type == AT_TYPE_NUMBER)
      rc = at_send_command_number(c.command, &r);
    else
      rc = at_send_command_full(c.command, c.type, c.prefix, nullptr, &r);
    EXPECT_EQ(rc, c.rc);
    if (!c.final_line) {
      EXPECT_EQ(r, nullptr);
      continue;
    }
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->success, c.success);
    EXPECT_STREQ(r->final_line, c.final_line);
    EXPECT_EQ(Lines(r), c.lines);
    if (c.unsolicited) {
      // The list is not cleared between cases; this works because the expected unsolicited lines
      // all differ.
      EXPECT_TRUE(Saw(c.unsolicited));
    }
    if (strcmp(c.command, "AT+CME") == 0) {
      EXPECT_EQ(at_resp_cme_error(r), 10);
    }
    at_resp_free(r);
  }
}

TEST_F(AtChannel, SmsResultAndItsPduReachTheHandlerWhileACommandWaits) {
  at_response* r = nullptr;
  // The pending command asks for the very prefix of the SMS line, so the test fails if the channel
  // looks for command answers before it looks for SMS results.
  auto f = Pending("AT+SILENT", AT_TYPE_LINES, "+CMT:", &r);
  ASSERT_TRUE(modem_.Send(0, "\r\n+CMT: ,23\r\n0791448720003023\r\n"));
  ASSERT_TRUE(Saw("+CMT: ,23|0791448720003023"));
  ASSERT_TRUE(modem_.Send(0, "\r\nOK\r\n"));
  // r is written on the other thread; get() must return before it is read.
  EXPECT_EQ(f.get(), 0);
  EXPECT_TRUE(Lines(r).empty());  // the pair never joins the answer
  at_resp_free(r);
}

TEST_F(AtChannel, PduIsWrittenAtThePromptAndEndedByCtrlZ) {
  at_response* r = nullptr;
  EXPECT_EQ(at_send_command_pdu("AT+CMGS=23", "0011000B91", "+CMGS:", &r), 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Lines(r), (std::vector<std::string>{"+CMGS: 5"}));
  at_resp_free(r);
  auto got = modem_.Received();
  // The body arrives as an entry of its own, after the command and without the Ctrl-Z that ended
  // it.
  EXPECT_EQ(got, (std::vector<std::string>{"AT+CMGS=23", "PDU:0011000B91"}));
}

TEST_F(AtChannel, OverlongLineIsDiscardedAndTheNextLineRead) {
  // No line end is sent, so the reader's buffer fills before a line is complete. The "\r\n" of the
  // next write ends whatever is left of the long line, and no piece of it may reach the handler.
  ASSERT_TRUE(modem_.Send(0, std::string(8192, 'x')));
  ASSERT_TRUE(modem_.Send(0, "\r\nRING\r\n"));
  ASSERT_TRUE(Saw("RING"));
  EXPECT_EQ(Seen(), (std::vector<std::string>{"RING"}));
  EXPECT_TRUE(Logged("ERROR: Input line exceeded buffer"));
}

TEST_F(AtChannel, SecondSenderIsBusy) {
  auto f = Pending("AT+SILENT", AT_TYPE_NONE, nullptr, nullptr);
  EXPECT_EQ(at_send_command_no_result("AT+CONN", nullptr), AT_ERROR_BUSY);
  ASSERT_TRUE(modem_.Send(0, "\r\nOK\r\n"));
  EXPECT_EQ(f.get(), 0);
  // The refused command was never written to the modem, so it cannot mix with the answer being
  // awaited.
  EXPECT_EQ(modem_.Count("AT+CONN"), 0);
}

TEST_F(AtChannel, CloseWhileWaitingHandsOverThePartialAnswer) {
  at_response* r = nullptr;
  auto f = Pending("AT+PART", AT_TYPE_LINES, "+PART:", &r);
  // Lines are sorted in order: once RING was handled, "+PART: 1" is in the answer.
  ASSERT_TRUE(modem_.Send(0, "\r\nRING\r\n"));
  ASSERT_TRUE(Saw("RING"));
  at_channel_close();
  EXPECT_EQ(f.get(), AT_ERROR_CLOSED);
  ASSERT_NE(r, nullptr);
  // A missing final line is how a caller tells a partial answer from a complete one.
  EXPECT_EQ(r->final_line, nullptr);
  EXPECT_EQ(Lines(r), (std::vector<std::string>{"+PART: 1"}));
  at_resp_free(r);
  EXPECT_EQ(closed_calls, 0);  // closed on purpose: no callback
}

TEST_F(AtChannel, ClosedChannelWritesNothing) {
  at_channel_close();
  at_response* r = nullptr;
  EXPECT_EQ(at_send_command_one_line("AT+CSQ", "+CSQ:", &r), AT_ERROR_CLOSED);
  EXPECT_EQ(r, nullptr);
  ASSERT_TRUE(modem_.Send(0, "\r\nRING\r\n"));  // a round trip: anything written has arrived
  EXPECT_TRUE(modem_.Received().empty());
}

TEST_F(AtChannel, HangUpEndsTheChannelAndWakesTheSender) {
  auto f = Pending("AT+SILENT", AT_TYPE_NONE, nullptr, nullptr);
  ASSERT_TRUE(modem_.Hangup(0));
  EXPECT_EQ(f.get(), AT_ERROR_CLOSED);
  // The sender may wake before the callback has run, so the count is polled.
  EXPECT_TRUE(dial_eventually([] { return closed_calls == 1; }));
  EXPECT_EQ(at_send_command_no_result("AT", nullptr), AT_ERROR_CLOSED);
}

TEST_F(AtChannel, SilentModemGetsTheHandshakeEightTimes) {
  EXPECT_EQ(at_channel_handshake(), AT_ERROR_TIMEOUT);
  // The modem counts on its own side and may lag behind the return of the handshake. Waiting for
  // at least eight and then comparing with exactly eight catches both too few and too many.
  EXPECT_TRUE(dial_eventually([&] { return modem_.Count("ATE0Q0V1") >= 8; }));
  EXPECT_EQ(modem_.Count("ATE0Q0V1"), 8);
  EXPECT_EQ(timeout_calls, 0);
}

TEST_F(AtChannel, CommandTimeOutRunsTheTimeOutCallback) {
  at_set_command_timeout(200);
  EXPECT_EQ(at_send_command_no_result("AT+SILENT", nullptr), AT_ERROR_TIMEOUT);
  // Read without polling: the callback has to run before the send returns.
  EXPECT_EQ(timeout_calls, 1);
  // The channel is free again.
  EXPECT_EQ(at_send_command_no_result("AT+CONN", nullptr), 0);
}

TEST(AtField, ParsesFieldsInPlace) {
  // The parser takes a char** and works on the text itself, so each input is a writable array and
  // not a literal.
  char cpin[] = "+CPIN: READY";
  char* cur = cpin;
  char* s = nullptr;
  ASSERT_EQ(at_field_begin(&cur), 0);
  ASSERT_EQ(at_field_str(&cur, &s), 0);
  EXPECT_STREQ(s, "READY");
  EXPECT_EQ(at_field_has_more(&cur), 0);

  // The comma inside the quotes does not split the field, so the four reads give 0, "Op, Inc", -5
  // and 0x1f, which is 31. After the last field the cursor becomes null.
  char cops[] = "+COPS: 0,\"Op, Inc\",-5,1f";
  cur = cops;
  int n = 0;
  ASSERT_EQ(at_field_begin(&cur), 0);
  EXPECT_EQ(at_field_int(&cur, &n), 0);
  EXPECT_EQ(n, 0);
  ASSERT_EQ(at_field_str(&cur, &s), 0);
  EXPECT_STREQ(s, "Op, Inc");
  EXPECT_EQ(at_field_int(&cur, &n), 0);
  EXPECT_EQ(n, -5);
  EXPECT_EQ(at_field_hex(&cur, &n), 0);
  EXPECT_EQ(n, 0x1f);
  EXPECT_EQ(cur, nullptr);

  // The readers differ on failure: the integer reader turns the 7 in n into 0, while the bool
  // reader leaves b as it was.
  char bad[] = "+X: abc,2";
  cur = bad;
  n = 7;
  ASSERT_EQ(at_field_begin(&cur), 0);
  EXPECT_EQ(at_field_int(&cur, &n), -1);
  EXPECT_EQ(n, 0);
  char b = 'z';
  EXPECT_EQ(at_field_bool(&cur, &b), -1);
  EXPECT_EQ(b, 'z');

  // Without a colon the cursor becomes null, and a read from a null cursor fails with -1, so a
  // caller may check only the last step of a chain.
  char nocolon[] = "READY";
  cur = nocolon;
  EXPECT_EQ(at_field_begin(&cur), -1);
  EXPECT_EQ(cur, nullptr);
  EXPECT_EQ(at_field_str(&cur, &s), -1);
  EXPECT_EQ(at_starts_with("+CME ERROR: 3", ""), 1);
}

}  // namespace
