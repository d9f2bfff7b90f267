/*
 * Each test runs the built program as a separate process on the emulated flash and judges it by
 * its output, its exit status and what the flash then holds. Nothing is shared in memory, so a
 * test that prepares or checks records through the store closes it before the program runs again.
 * A wrong argument count exits with 2, while a command that fails on the flash or on a file still
 * exits with 0 and tells of it only in its output.
 */
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "nand_fixture.h"

namespace {

class Tool : public NandRoot {
 protected:
  // Exit status 0 and the output, or a failed expectation.
  std::string Run(const std::vector<std::string>& args) {
    std::string out;
    // The qualifier is needed because the plain name Tool means this class here. The check is an
    // EXPECT since gtest's fatal ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(NandRoot::Tool(args, &out), 0);
    return out;
  }
  void Picture(const Bytes& data) {
    std::string dir = root_ + "/kzr-resource/resource/kzrguirc";
    ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
    std::ofstream(dir + "/poweron_logo.bmp", std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  }
};

bool Has(const std::string& out, const std::string& text) {
  return out.find(text) != std::string::npos;
}

TEST_F(Tool, WrongArgumentCountsPrintUsageAndLeaveTheFlash) {
  std::string p = ToolPath();
  std::string usage = "read usage: " + p + " <\"r\">\nwrite usage: " + p +
                      " <\"w\"> <data> <data-len>\nerase usage: " + p + " <\"e\"> <Block_id>\n";
  const std::vector<std::vector<std::string>> cases = {
      {}, {"w", "a", "b", "c", "d"}, {"w"}, {"w", "text"}, {"e"}, {"oerpg", "5"}};
  for (const auto& args : cases) {
    std::string out;
    EXPECT_EQ(NandRoot::Tool(args, &out), 2) << args.size();
    EXPECT_EQ(out, usage);
  }
  // Page 0 of block 31 is where the index log of an erased flash begins, so a blank page here
  // shows that no index copy was saved.
  EXPECT_EQ(Page(31 * 64), Bytes(2048, 0xFF));
}

TEST_F(Tool, WritesAndReadsTheVersionText) {
  // The stored length has 16 bits: 65539 is 65536 + 3, so three characters are kept.
  const struct {
    std::vector<std::string> write;
    std::string read;
  } cases[] = {
      {{"w", "hello", "3"}, "data_len = 3, data is: hel\n"},
      {{"w", "abcde", "65539"}, "data_len = 3, data is: abc\n"},
      {{"w", "hi", "10"}, "data_len = 2, data is: hi\n"},  // never past the text
      {{"w", std::string(40, 'v'), "40"}, "data_len = 40, data is: " + std::string(40, 'v') + "\n"},
  };
  for (const auto& c : cases) {
    Run(c.write);
    std::string out = Run({"r"});
    EXPECT_TRUE(Has(out, "kzr_oem_parti_rc_element_read success, " + c.read)) << out;
  }
}

TEST_F(Tool, ReadingAMissingVersionTextFails) {
  EXPECT_TRUE(Has(Run({"r"}), "Kzrsetcookie: kzr_oem_parti_rc_element_read failed"));
  EXPECT_TRUE(Has(Run({"oemr"}), "Kzrsetcookie: kzr_oem_parti_rc_element_read OEM TEST failed"));
}

TEST_F(Tool, WritesThePictureAndTheUserMode) {
  std::string out = Run({"w", "poweron"});
  EXPECT_TRUE(Has(out, "open /kzr-resource/resource/kzrguirc/poweron_logo.bmp fail!"));
  // An empty file opens but leaves no element behind, so the read below finds no match.
  Picture({});
  Run({"w", "poweron"});
  Open();
  int rc = 0;
  Read(7, 5, &rc);
  EXPECT_EQ(rc, E_KZR_OEM_ERROR_NO_MATCH);
  Close();

  // The picture is larger than one page on purpose: only its first 2048 bytes are stored.
  Bytes pic = Pattern(3000, 8);
  Picture(pic);
  Run({"w", "poweron"});
  Run({"w", "usermode"});
  Open();
  EXPECT_EQ(Read(7, 5), Bytes(pic.begin(), pic.begin() + 2048));
  EXPECT_EQ(Read(7, 9), Bytes{0});
}

TEST_F(Tool, ReadsTheTestRecordEightToALine) {
  Open();
  // Ten values give one full line and a second of two, which ends without a newline; 200 shows
  // that bytes print unsigned.
  ASSERT_EQ(Write(10, 13, {1, 2, 3, 4, 5, 6, 7, 8, 200, 10}), 0);
  Close();
  EXPECT_TRUE(Has(Run({"oemr"}),
                  "kzr_oem_parti_rc_element_read success, data_len = 10, data is:\n"
                  "1 2 3 4 5 6 7 8 \n200 10 "));
}

TEST_F(Tool, DumpsARawPage) {
  Poke(5 * 2048, Pattern(2048, 1));
  std::string out = Run({"oerpg", "5", "-1"});
  size_t at = out.find("kzr_oem_parti_rc_element_read OEM page success, data_len = -1, data is:\n");
  ASSERT_NE(at, std::string::npos);
  std::string dump = out.substr(at);
  dump = dump.substr(dump.find(":\n") + 2);
  size_t numbers = 0, lines = 0;
  // A space follows each number and a newline comes before each row of 16. A count of -1 thus
  // prints 4096 numbers in 256 rows.
  for (char c : dump) numbers += c == ' ', lines += c == '\n';
  EXPECT_EQ(numbers, 4096u);
  EXPECT_EQ(lines, 256u);
  Bytes pattern = Pattern(2048, 1);
  std::string head = "\n" + std::to_string(pattern[0]) + " " + std::to_string(pattern[1]) + " ";
  EXPECT_EQ(dump.substr(0, head.size()), head);
  EXPECT_TRUE(
      Has(Run({"oerpg", "2561", "4"}), "Kzrsetcookie: oerpg page range(2561) error, exit. \n"));
  EXPECT_TRUE(Has(Run({"oerpg", "2560", "3"}), "data is:\n\n255 255 255 "));
}

TEST_F(Tool, ErasesABlock) {
  // This is page 1 of block 3, so the check below also shows that the erase reaches beyond the
  // block's first page.
  Poke(3 * 131072 + 2048, Bytes(100, 0));
  Run({"e", "3"});
  EXPECT_EQ(Page(3 * 64 + 1), Bytes(2048, 0xFF));
  EXPECT_TRUE(Has(Run({"e", "32"}), "erase 32 block failed\n"));
  EXPECT_FALSE(Has(Run({"e", "31"}), "failed"));
}

TEST_F(Tool, AnUnknownCommandOpensAndClosesTheStore) {
  std::string out = Run({"x"});
  EXPECT_TRUE(Has(out, "kzr_parti: OEM partition init..."));
}

}  // namespace

namespace {

TEST_F(Tool, RefusesToRunWithoutADeviceRoot) {
  // The variable is removed for the child process alone, so the fixture's own root stays set.
  std::string cmd = "env -u KZR_ROOT '" + ToolPath() + "' r >/dev/null 2>&1";
  int status = system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
