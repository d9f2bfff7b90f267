/*
 * Checks how settings are built up from built-in defaults, then an option array, then a file,
 * where a later source replaces the value of an earlier one. A table of file texts runs through
 * one parameterized test, which reads each text and compares the result, the standard-error output
 * and the stored values. Lines take effect one by one, so a file that Read reports as bad can
 * still have changed settings. The remaining tests cover options, number conversion, a missing
 * file and the parser's trace.
 */
#include "configfile.h"

#include <gtest/gtest.h>

#include <map>

#include "strtables.h"
#include "tarvo_test_util.h"

namespace {

struct Case {
  const char* name;
  std::string text;
  // Read gives 1 for a file without errors and 0 otherwise. A 0 can come without a message, as for
  // the overlong identifier.
  int result;
  std::map<std::string, std::string> expect;  // key -> value after the read ("<absent>": none)
  const char* message;                        // expected standard-error text, or null for none
};

// Test listings name a case by its description rather than by its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// A bad line leaves its key at the former value, and parsing goes on with the next line. Columns
// count from 1: in "Debug = -5" the sign is the ninth character, while an unexpected number is
// reported one past it, as in "Debug 7" with column 8. Quoted text may have 1022 characters,
// identifiers and numbers 1023. One character more in quoted text or an identifier stops the
// reading, so keys on later lines stay absent. A number needs something after it: at the very end
// of the file it is an error.
const Case kCases[] = {
    {"empty file", "", 1, {{"SUMServicePort", "80"}}, nullptr},
    {"numbers, quoted text and comments",
     "SUMServicePort   =   8080\nSessionRepository=\"/data/fota\"   # where sessions go\n"
     "Authorization_Key=\"k\"\n\n# only a comment\n",
     1,
     {{"SUMServicePort", "8080"}, {"SessionRepository", "/data/fota"}, {"Authorization_Key", "k"}},
     nullptr},
    {"carriage returns",
     "PROXYPort = 3128\r\nLog = 0\r\n",
     1,
     {{"PROXYPort", "3128"}, {"Log", "0"}},
     nullptr},
    {"number on a last line without line feed",
     "Log = 0\nSUMServicePort = 8080",
     0,
     {{"Log", "0"}, {"SUMServicePort", "80"}},
     "Syntax error encountered while parsing Config File at line 3, column 0.\n"},
    {"quoted text on a last line without line feed",
     "LogFile = \"x.log\"",
     1,
     {{"LogFile", "x.log"}},
     nullptr},
    {"comment on a last line without line feed", "Log = 3 # end", 1, {{"Log", "3"}}, nullptr},
    {"a sign is a syntax error",
     "Debug = -5\nLog = 2\n",
     0,
     {{"Debug", "1"}, {"Log", "2"}},
     "Syntax error encountered while parsing Config File at line 1, column 9.\n"},
    {"a quoted sign is text", "Debug = \"-5\"\n", 1, {{"Debug", "-5"}}, nullptr},
    {"an escaped quote stays with its backslash",
     "K = \"a\\\"b\"\n",
     1,
     {{"K", "a\\\"b"}},
     nullptr},
    {"quoted text may hold line feeds and hashes",
     "K = \"a\n#b\"\nL = 1\n",
     1,
     {{"K", "a\n#b"}, {"L", "1"}},
     nullptr},
    {"leading zeros stay in the text",
     "MaxDownloadThread = 007\n",
     1,
     {{"MaxDownloadThread", "007"}},
     nullptr},
    {"the second line for a key wins", "Log = 1\nLog = 5\n", 1, {{"Log", "5"}}, nullptr},
    {"unknown keys are stored", "My_Key9 = \"v\"\n", 1, {{"My_Key9", "v"}}, nullptr},
    {"a bad line in the middle",
     "Log = 4\nDebug 7\nPROXYPort = 1\n",
     0,
     {{"Log", "4"}, {"Debug", "1"}, {"PROXYPort", "1"}},
     "Syntax error encountered while parsing Config File at line 2, column 8.\n"},
    {"a line failing at once after a bad line is counted without a message",
     "Log = 4 4\n= 5\nDebug = 6\n",
     0,
     {{"Log", "1"}, {"Debug", "6"}},
     "Syntax error encountered while parsing Config File at line 1, column 10.\n"},
    {"a byte above 127 is a syntax error",
     "K = \"\xc3\xa9\"\n\xc3\xa9 = 1\nL = 2\n",
     0,
     {{"K", "\xc3\xa9"}, {"L", "2"}},
     "Syntax error encountered while parsing Config File at line 2, column 1.\n"},
    {"longest tokens are accepted",
     "K = \"" + Repeat('q', 1022) + "\"\n" + Repeat('I', 1023) + " = " + Repeat('9', 1023) + "\n",
     1,
     {{"K", Repeat('q', 1022)}, {Repeat('I', 1023), Repeat('9', 1023)}},
     nullptr},
    {"an overlong quoted text ends the input",
     "A = 1\nK = \"" + Repeat('q', 1023) + "\"\nB = 2\n",
     0,
     {{"A", "1"}, {"K", "<absent>"}, {"B", "<absent>"}},
     "Syntax error encountered while parsing Config File at line 2, column 1028.\n"},
    {"an overlong identifier at a line start ends the input",
     "A = 1\n" + Repeat('I', 1024) + "\nB = 2\n",
     0,
     {{"A", "1"}, {"B", "<absent>"}},
     nullptr},
};

class ConfigFileRead : public ::testing::TestWithParam<Case> {};

TEST_P(ConfigFileRead, AppliesGoodLinesAndReportsBadOnes) {
  const Case& c = GetParam();
  ScratchDir dir;
  WriteWholeFile(dir.file("fwxdll.ini"), c.text);
  ConfigFile config(nullptr);
  // Capturing starts just before Read and ends right after it, so only the parser's output is
  // compared.
  testing::internal::CaptureStderr();
  EXPECT_EQ(config.Read(dir.file("fwxdll.ini")), c.result);
  std::string err = testing::internal::GetCapturedStderr();
  // A null message means that nothing at all may be printed.
  EXPECT_EQ(err, c.message ? c.message : "");
  for (const auto& [key, value] : c.expect) {
    std::string got;
    bool present = config.GetValue(key, got);
    if (value == "<absent>") {
      EXPECT_FALSE(present) << key;
    } else {
      // Keys can be 1023 characters long, so failure output shows only the first 20.
      EXPECT_TRUE(present) << key.substr(0, 20);
      EXPECT_EQ(got, value) << key.substr(0, 20);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, ConfigFileRead, ::testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

}  // namespace

TEST(ConfigFile, DefaultsThenOptionsThenFile) {
  // The entry with the null key ends the list, so the one after it is not read.
  const fwx_options options[] = {{"LogFile", "opt.log"},
                                 {"Extra", "1"},
                                 {"Log", "0"},
                                 {nullptr, "ignored"},
                                 {"Never", "seen"}};
  ConfigFile config(options);
  std::string text;
  int n = 0;
  EXPECT_TRUE(config.GetValue("SessionBackupFile", text));
  EXPECT_EQ(text, "downloaded/session_backup.txt");
  EXPECT_TRUE(config.GetValue("KeyProvisioningFile", text));
  EXPECT_EQ(text, "fwxkeys.bin");
  EXPECT_TRUE(config.GetValue("LogFile", text));
  EXPECT_EQ(text, "opt.log");
  EXPECT_FALSE(config.GetValue("Never", text));
  // A failed string lookup empties its target, whereas the failed integer lookup below leaves 42
  // in place.
  EXPECT_EQ(text, "");
  EXPECT_TRUE(config.GetValue("MaxDownloadThread", &n));
  EXPECT_EQ(n, 20);
  n = 42;
  EXPECT_FALSE(config.GetValue("Authorization_Key", &n));
  EXPECT_EQ(n, 42);
  EXPECT_TRUE(config.GetValue("SUMaster", text));
  EXPECT_EQ(std::count(text.begin(), text.end(), ';'), 6);
  // The validation constant of signed requests was built in; its default keeps that value.
  EXPECT_TRUE(config.GetValue("Validation_Constant", text));
  EXPECT_EQ(text, _vd_key);

  ScratchDir dir;
  // As an integer, the quoted value "  -5x" gives -5: leading spaces are skipped and conversion
  // stops at the first character that is not a digit.
  WriteWholeFile(dir.file("fwxdll.ini"), "LogFile = \"file.log\"\nDebug = \"  -5x\"\n");
  EXPECT_EQ(config.Read(dir.file("fwxdll.ini")), 1);
  config.GetValue("LogFile", text);
  // The file's value has replaced the one from the options, which had replaced the default.
  EXPECT_EQ(text, "file.log");
  EXPECT_TRUE(config.GetValue("Debug", &n));
  EXPECT_EQ(n, -5);
}

TEST(ConfigFile, MissingFileKeepsItsNameAndValues) {
  ConfigFile config(nullptr);
  EXPECT_EQ(config.Name(), "");
  EXPECT_EQ(config.Read("/nonexistent/fwxdll.ini"), 0);
  // The name is stored even though the file could not be read, and the object stays usable for
  // setting and getting values.
  EXPECT_EQ(config.Name(), "/nonexistent/fwxdll.ini");
  config.SetValue("Log", "7");
  int n = 0;
  EXPECT_TRUE(config.GetValue("Log", &n));
  EXPECT_EQ(n, 7);
}

TEST(ConfigFile, DebugModeTracesTheParse) {
  ScratchDir dir;
  WriteWholeFile(dir.file("f.ini"), "Log = 1\n");
  ConfigFile config(nullptr);
  // The mode has to be set before Read, since the trace is written to standard error while the
  // file is parsed.
  config.SetDebugMode(true);
  testing::internal::CaptureStderr();
  EXPECT_EQ(config.Read(dir.file("f.ini")), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Parse accepted"), std::string::npos);
}
