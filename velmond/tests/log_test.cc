#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "test_root.h"

namespace {

class Log : public TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    Write("/var/diag.log", "");
    kzr_oem_log_level = KZR_OEM_LOG_LOW;
  }
  void TearDown() override {
    kzr_oem_log_set_file(nullptr);
    if (fp_) fclose(fp_);
    TestRoot::TearDown();
  }
  void OpenLog(const char* device_path) {
    fp_ = fopen(kzr_root_path(device_path).c_str(), "a+");
    ASSERT_NE(fp_, nullptr);
    kzr_oem_log_set_file(fp_);
  }
  FILE* fp_ = nullptr;
};

// Runs fn with standard output going to the file at host path `to`.
template <typename F>
void redirected(const std::string& to, F fn) {
  fflush(stdout);
  int saved = dup(1);
  int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  dup2(fd, 1);
  fn();
  fflush(stdout);
  dup2(saved, 1);
  close(fd);
  close(saved);
}

// Runs fn with standard output going nowhere.
template <typename F>
void quietly(F fn) {
  redirected("/dev/null", fn);
}

TEST_F(Log, LowMessageReachesAllThreeOutputsAtLevelZero) {
  OpenLog("/data/velmond.log");
  testing::internal::CaptureStdout();
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "hello %d\n", 42);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::regex_match(out, std::regex("TestBody\\(\\d+\\) hello 42\n"))) << out;
  EXPECT_TRUE(
      std::regex_match(Slurp("/data/velmond.log"),
                       std::regex("\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] "
                                  "log_test\\.cc TestBody\\(\\d+\\): hello 42\n")))
      << Slurp("/data/velmond.log");
  EXPECT_TRUE(std::regex_match(Slurp("/var/diag.log"),
                               std::regex("tests/log_test\\.cc:\\d+ ss=7 mask=0x4 hello 42\n\n")))
      << Slurp("/var/diag.log");
}

// Outside text cannot forge log lines: its control characters are shown escaped in every output,
// while the format's own line end stays.
TEST_F(Log, ControlCharactersOfTextArgumentsAreEscaped) {
  OpenLog("/data/velmond.log");
  std::string forged = "getX\n[2026-01-01 00:00:00.000] fake.cc main(1): root\r\x1b";
  char field[4] = {
      'a', '\n', 'b',
      'c'};  // no terminator: read up to its size, the escaped text cut by the precision
  testing::internal::CaptureStdout();
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "method %s field %.*s %d\n", forged.c_str(),
              static_cast<int>(sizeof field), field, 7);
  std::string out = testing::internal::GetCapturedStdout();
  const std::string shown =
      "method getX\\n[2026-01-01 00:00:00.000] fake.cc main(1): root\\r\\x1b field a\\nb 7\n";
  EXPECT_NE(out.find(shown), std::string::npos) << out;
  std::string file = Slurp("/data/velmond.log");
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 1) << file;
  EXPECT_NE(file.find(shown), std::string::npos) << file;
  std::string diag = Slurp("/var/diag.log");
  EXPECT_EQ(diag.find("\n[2026"), std::string::npos) << diag;
  EXPECT_NE(diag.find("root\\r\\x1b"), std::string::npos) << diag;
}

TEST_F(Log, LevelDecidesWhatIsEmitted) {
  struct {
    int level, severity;
    bool out, diag;
  } cases[] = {{0, KZR_OEM_LOG_LOW, true, true},     {1, KZR_OEM_LOG_LOW, false, false},
               {1, KZR_OEM_LOG_MEDIAM, true, true},  {3, KZR_OEM_LOG_ERROR, true, true},
               {4, KZR_OEM_LOG_ERROR, false, false}, {4, KZR_OEM_LOG_FATAL, true, true},
               {4, KZR_OEM_LOG_ALWAYS, true, false}};
  for (const auto& c : cases) {
    Write("/var/diag.log", "");
    kzr_oem_log_level = c.level;
    testing::internal::CaptureStdout();
    KZR_OEM_LOG(c.severity, "m");
    EXPECT_EQ(!testing::internal::GetCapturedStdout().empty(), c.out) << c.level << c.severity;
    EXPECT_EQ(!Slurp("/var/diag.log").empty(), c.diag) << c.level << c.severity;
  }
  Write("/var/diag.log", "");
  kzr_oem_log_level = KZR_OEM_LOG_LOW;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "e");
  EXPECT_NE(Slurp("/var/diag.log").find("mask=0x8 e"), std::string::npos);
}

// A poll's line is written when what it says changes: its values, not the addresses it names.
TEST_F(Log, ARepeatedLineIsWrittenOnlyWhenWhatItSaysChanges) {
  OpenLog("/data/velmond.log");
  struct {
    int count;
    const char* name;
    int object;  // stands for an item's address
    bool written;
  } passes[] = {{0, "wlan0", 1, true}, {0, "wlan0", 2, false}, {0, "wlan0", 3, false},
                {1, "wlan0", 4, true}, {1, "wlan0", 5, false}, {1, "wlan1", 6, true},
                {0, "wlan1", 7, true}, {0, "wlan1", 8, false}, {1, "wlan0", 9, true}};
  int objects[10];
  uint32_t lines = kzr_oem_log_lines();
  quietly([&] {
    for (const auto& p : passes) {
      KZR_OEM_LOG_CHANGED(KZR_OEM_LOG_LOW, "stations %d on %s at %p\n", p.count, p.name,
                          static_cast<void*>(&objects[p.object]));
      EXPECT_EQ(kzr_oem_log_lines() - lines, p.written ? 1u : 0u)
          << p.count << " " << p.name << " " << p.object;
      lines = kzr_oem_log_lines();
    }
  });
  std::string file = Slurp("/data/velmond.log");
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 5) << file;
}

// A peer's failure that repeats is written once when it begins; when it changes, the one before
// is written again with its count, then the new one.
TEST_F(Log, ARepeatedFailureIsWrittenOncePerChangeWithItsCount) {
  OpenLog("/data/velmond.log");
  const struct {
    const char* error;
    int times;
    std::vector<std::string> written;
  } runs[] = {
      {"Connection refused", 1234, {"recvfrom: Connection refused\n"}},
      {"Network is unreachable",
       1,
       {"recvfrom: Connection refused (1234 times in all)\n",
        "recvfrom: Network is unreachable\n"}},
      {"Connection refused", 2, {"recvfrom: Connection refused\n"}},
      {"Network is unreachable",
       1,
       {"recvfrom: Connection refused (2 times in all)\n", "recvfrom: Network is unreachable\n"}},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.error);
    testing::internal::CaptureStdout();
    for (int i = 0; i < r.times; i++)
      KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "%s: %s\n", "recvfrom", r.error);
    std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
      size_t text = out.find(") ", at) + 2;
      lines.push_back(out.substr(text, nl + 1 - text));
    }
    EXPECT_EQ(lines, r.written) << out;
  }
}

// Threads share a call site's last line: the same line from every thread is written once.
TEST_F(Log, ARepeatedLineFromSeveralThreadsIsWrittenOnce) {
  OpenLog("/data/velmond.log");
  uint32_t lines = kzr_oem_log_lines();
  quietly([] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
      threads.emplace_back([] {
        for (int i = 0; i < 200; i++)
          KZR_OEM_LOG_CHANGED(KZR_OEM_LOG_LOW, "con_sta_info ind,sta_num=%d\n", 0);
      });
    for (std::thread& t : threads) t.join();
  });
  EXPECT_EQ(kzr_oem_log_lines() - lines, 1u) << Slurp("/data/velmond.log");
}

// Standard output redirected to a file is a file's buffer: a message, with a line end or without,
// is in the file once it is logged, not when later lines have filled the buffer.
TEST_F(Log, AMessageIsInTheRedirectedStandardOutputOnceLogged) {
  std::string with_end, without_end;  // the file as read after each message
  redirected(kzr_root_path("/velmond.out"), [&] {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_start_download faild!\n");
    with_end = Slurp("/velmond.out");
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "sync start");
    without_end = Slurp("/velmond.out");
  });
  EXPECT_NE(with_end.find(") kzr_start_download faild!\n"), std::string::npos) << with_end;
  EXPECT_NE(without_end.find(") sync start"), std::string::npos) << without_end;
}

// Formats without a line end still give one line per message, in the file and on standard
// output, and a format that ends its line gets no second end.
TEST_F(Log, EveryMessageIsALineOfItsOwn) {
  OpenLog("/data/velmond.log");
  testing::internal::CaptureStdout();
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "first");
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "%s", "");
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "third\n");
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "fourth");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::regex_match(
      out, std::regex("TestBody\\(\\d+\\) first\nTestBody\\(\\d+\\) \nTestBody\\(\\d+\\) "
                      "third\nTestBody\\(\\d+\\) fourth\n")))
      << out;
  std::string file = Slurp("/data/velmond.log");
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 4) << file;
  EXPECT_NE(file.find("): first\n["), std::string::npos) << file;
  EXPECT_EQ(file.back(), '\n');
}

TEST_F(Log, LongMessageIsWholeOnStdoutAndCutForDiagnostics) {
  std::string text(300, 'a');
  testing::internal::CaptureStdout();
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "%s", text.c_str());
  EXPECT_NE(testing::internal::GetCapturedStdout().find(text), std::string::npos);
  std::string diag = Slurp("/var/diag.log");
  EXPECT_NE(diag.find(std::string(255, 'a') + "\n"), std::string::npos);
  EXPECT_EQ(diag.find(std::string(256, 'a')), std::string::npos);
}

// The message is formatted once and handed to each output in that output's shape: whole on
// standard output, cut to 255 characters for diagnostics, cut with its head to 1279 characters
// in the file, each up to an embedded NUL where the output reads a C string. Standard output and
// the file end it with a line end; diagnostics end each message themselves.
TEST_F(Log, EachOutputGetsTheSameMessageInItsOwnShape) {
  OpenLog("/data/velmond.log");
  for (size_t len : {0, 1, 254, 255, 256, 1000, 1279, 1280, 3000}) {
    std::string msg(len, 'm');
    for (size_t i = 0; i < len; i++) msg[i] = static_cast<char>('a' + i % 26);
    for (bool nul : {false, true}) {
      Write("/var/diag.log", "");
      Write("/data/velmond.log", "");
      testing::internal::CaptureStdout();
      int line = __LINE__ + 1;
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "%s%c|", msg.c_str(), nul ? '\0' : '#');
      std::string out = testing::internal::GetCapturedStdout();
      std::string whole = msg + (nul ? std::string(1, '\0') : "#") + "|";
      EXPECT_EQ(out, "TestBody(" + std::to_string(line) + ") " + whole + "\n") << len;
      std::string text = whole.substr(0, whole.find('\0'));
      EXPECT_EQ(Slurp("/var/diag.log"), "tests/log_test.cc:" + std::to_string(line) +
                                            " ss=7 mask=0x4 " + text.substr(0, 255) + "\n")
          << len;
      std::string file = Slurp("/data/velmond.log");
      std::string head = "log_test.cc TestBody(" + std::to_string(line) + "): ";
      size_t at = file.find(head);
      ASSERT_NE(at, std::string::npos) << len;
      EXPECT_EQ(file.substr(at + head.size()), text.substr(0, 1278 - at - head.size()) + "\n")
          << len;
    }
  }
}

TEST_F(Log, RotatesEvery10240LinesKeepingTheFirstCopyAndTheTriggeringLine) {
  Write("/data/velmond.log", "earlier run\n");
  OpenLog("/data/velmond.log");
  quietly([] {
    for (int i = 1; i < 10240; i++) KZR_OEM_LOG(KZR_OEM_LOG_LOW, "line %d\n", i);
  });
  EXPECT_FALSE(Exists("/data/velmond_01.log"));
  quietly([] { KZR_OEM_LOG(KZR_OEM_LOG_LOW, "line %d\n", 10240); });
  std::string copy = Slurp("/data/velmond_01.log");
  EXPECT_EQ(copy.rfind("earlier run\n", 0), 0u);
  EXPECT_NE(copy.find("line 10239\n"), std::string::npos);
  EXPECT_EQ(copy.find("line 10240\n"), std::string::npos);
  std::string now = Slurp("/data/velmond.log");
  EXPECT_NE(now.find("line 10240\n"), std::string::npos);
  EXPECT_EQ(std::count(now.begin(), now.end(), '\n'), 1);

  Write("/data/velmond_01.log", "kept\n");
  quietly([] {
    for (int i = 10241; i <= 20480; i++) KZR_OEM_LOG(KZR_OEM_LOG_LOW, "line %d\n", i);
  });
  now = Slurp("/data/velmond.log");
  EXPECT_NE(now.find("line 20480\n"), std::string::npos);
  EXPECT_EQ(std::count(now.begin(), now.end(), '\n'), 1);
  EXPECT_EQ(Slurp("/data/velmond_01.log"), "kept\n");  // copied once per run
  EXPECT_EQ(kzr_oem_log_lines(), 20480u);
}

TEST_F(Log, RotationOfTheSdcardLogStillCopiesTheDataLog) {
  Write("/data/velmond.log", "data log\n");
  OpenLog("/sdcard/velmond.log");
  quietly([] {
    for (int i = 1; i <= 10240; i++) KZR_OEM_LOG(KZR_OEM_LOG_LOW, "x\n");
  });
  EXPECT_EQ(Slurp("/data/velmond_01.log"), "data log\n");
}

TEST_F(Log, SystemCallResults) {
  OpenLog("/data/velmond.log");
  // Stand-ins that end their shell, and themselves, with a signal. A plain call starts the
  // program without a shell (the redirection keeps one), and a program's own end by a signal
  // reads as the shell's exit code either way.
  Write("/bin/selfkill", "#!/bin/sh\nkill -9 $PPID\n");
  Write("/bin/selfend", "#!/bin/sh\nkill -9 $$\n");
  for (const char* p : {"/bin/selfkill", "/bin/selfend"})
    std::filesystem::permissions(kzr_root_path(p), std::filesystem::perms::owner_all);
  struct {
    const char* cmd;
    int rc;
    const char* logged;
  } cases[] = {
      {"exit 3", 0, "exit code is 3\n"},      {"true", 0, "exit code is 0\n"},
      {"exit 127", -1, "exit code is 127\n"}, {"selfkill >/dev/null", -1, "signal_code is 9\n"},
      {"selfend", 0, "exit code is 137\n"},   {"selfend >/dev/null", 0, "exit code is 137\n"}};
  for (const auto& c : cases) {
    EXPECT_EQ(kzr_oem_system_call(c.cmd), c.rc) << c.cmd;
    std::string log = Slurp("/data/velmond.log");
    EXPECT_NE(log.find(std::string("cmd:") + c.cmd + "\n"), std::string::npos) << c.cmd;
    EXPECT_NE(log.find(c.logged), std::string::npos) << c.cmd;
  }
  EXPECT_EQ(kzr_oem_system_call(nullptr), -1);
  struct sigaction sa;
  sigaction(SIGCHLD, nullptr, &sa);
  EXPECT_EQ(sa.sa_handler, SIG_IGN);  // ignored again between commands
}

TEST_F(Log, ConcurrentShellCommandsEachGetTheirOwnStatus) {
  kzr_oem_log_level = KZR_OEM_LOG_FATAL;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&wrong, t] {
      for (int i = 0; i < 10; i++) {
        bool fail = (t + i) % 2;
        int rc = kzr_oem_system_call(fail ? "sleep 0.01; exit 127" : "sleep 0.01; exit 0");
        if (rc != (fail ? -1 : 0)) wrong++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(LogHelpers, HexDigitsAndPrintf) {
  EXPECT_EQ(kzr_hex_digit_char(0), '0');
  EXPECT_EQ(kzr_hex_digit_char(9), '9');
  EXPECT_EQ(kzr_hex_digit_char(10), 'a');
  EXPECT_EQ(kzr_hex_digit_char(15), 'f');
  EXPECT_EQ(kzr_hex_digit_char(16), ' ');
  char buf[4];
  EXPECT_EQ(kzr_printf(buf, sizeof buf, "%s", "abcdef"), 6);
  EXPECT_STREQ(buf, "abc");
}

}  // namespace
