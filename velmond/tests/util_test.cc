/*
 * Runs the utility functions against files in a scratch device root: reading a command's first
 * line, taking customisation values from config.xml, writing the manual DNS file and powering off.
 * Expected values come from the shipped config.xml or from a real grep and sed pipeline run over
 * the same text. Many checks fill the output beforehand, because a failed call must leave the
 * caller's buffer or the old file as it was.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "kzr_common/kzr_oem_util.h"
#include "test_root.h"

namespace {

class Util : public TestRoot {
 protected:
  // Call it once per test: copy_file throws when the target already exists. A failed ASSERT in
  // here returns from this helper only, and the test body goes on.
  void InstallConfig() {
    const char* src = getenv("KZR_SOURCE_DIR");
    ASSERT_NE(src, nullptr) << "run through ctest";
    std::filesystem::create_directories(kzr_root_path("/kzr-resource/resource/kzrcfg"));
    std::filesystem::copy_file(std::string(src) + "/resources/kzrcfg/config.xml",
                               kzr_root_path("/kzr-resource/resource/kzrcfg/config.xml"));
  }
};

TEST_F(Util, CommandLineIsReadThroughATemporaryFileThatIsRemoved) {
  char out[KZR_CMD_LINE_SIZE];
  // Only the first line is returned, and it keeps its line end.
  EXPECT_EQ(kzr_oem_popen_fopen_fgets("printf 'first\\nsecond\\n'", "/temp_dns_info", out), 0);
  EXPECT_STREQ(out, "first\n");
  EXPECT_FALSE(Exists("/temp_dns_info"));

  strcpy(out, "kept");
  // A command that prints nothing counts as a failure, but its temporary file must still be
  // removed.
  EXPECT_EQ(kzr_oem_popen_fopen_fgets("true", "/temp_url_filter", out), -1);
  EXPECT_STREQ(out, "kept");
  EXPECT_FALSE(Exists("/temp_url_filter"));

  std::string longest(400, 'z');
  EXPECT_EQ(kzr_oem_popen_fopen_fgets(("echo " + longest).c_str(), "/temp_dns_info", out), 0);
  // The 400 characters are cut: 319 and the terminator fill 320 bytes.
  EXPECT_EQ(strlen(out), 319u);
}

TEST_F(Util, CustomisationValuesComeTrimmedWithoutTheLineEnd) {
  InstallConfig();
  // These are the values in the shipped config.xml, so a change there has to be repeated here and
  // in the test that fills several fields from one read.
  struct {
    int kind;
    const char* value;
  } cases[] = {{KZR_CUSTOM_EXTERNAL_VER, "KZ4G_V1.18.B05"},
               {KZR_CUSTOM_KZRRESOURCE, "WEBUI_V2.3.1"},
               {KZR_CUSTOM_QDSP, "MPSS.JO.2.0.2.C1-00104"},
               {KZR_CUSTOM_RELEASE_INDEX, "B05"}};
  for (const auto& c : cases) {
    char field[32];
    // With no zero byte left in the field, the comparison below succeeds only if the parser writes
    // its own terminator.
    memset(field, 'x', sizeof field);
    // On failure the field keeps its unterminated filling, which must not be read as a text.
    ASSERT_EQ(custominfo_xml_parser(c.kind, field, sizeof field), 0) << c.kind;
    EXPECT_STREQ(field, c.value);
  }
  // A value that does not fit whole is not taken: cut, it would be another value.
  char small[6] = "small";
  // The value has 22 characters and needs 23 bytes, while small has 6.
  EXPECT_EQ(custominfo_xml_parser(KZR_CUSTOM_QDSP, small, sizeof small), -1);
  EXPECT_STREQ(small, "small");

  // Valid kinds run from 0 to 3, so 4 and -1 are the nearest values outside. A missing file is
  // reported the same way, with -1 and the field untouched.
  char field[32] = "unchanged";
  EXPECT_EQ(custominfo_xml_parser(4, field, sizeof field), -1);
  EXPECT_EQ(custominfo_xml_parser(-1, field, sizeof field), -1);
  std::filesystem::remove(kzr_root_path("/kzr-resource/resource/kzrcfg/config.xml"));
  EXPECT_EQ(custominfo_xml_parser(KZR_CUSTOM_QDSP, field, sizeof field), -1);
  EXPECT_STREQ(field, "unchanged");
}

// What the grep and sed pipeline gives for a key: the first output line as a 32-byte fgets reads
// it, line end removed; false for no output.
bool pipeline_value(const char* key, std::string* out) {
  // The sed steps cut through the first '>', then from the next '<' on, then the blanks at both
  // ends. So "<a><KZRRESOURCE>in<b>" loses "<a>" and then everything else, which leaves an empty
  // value. Since grep matches the key anywhere in a line, "<QDSP_Backup>backup</QDSP_Backup>"
  // answers for QDSP when it comes first.
  const std::string cmd = std::string("grep '") + key + "' '" +
                          kzr_root_path("/kzr-resource/resource/kzrcfg/config.xml") +
                          "' | sed -e 's/^[^>]*>//' -e 's/<.*$//' -e 's/^[[:blank:]]*//'"
                          " -e 's/[[:blank:]]*$//'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return false;
  // The size is part of the expected behaviour: fgets takes at most 31 characters, so the value of
  // 40 q's is expected as 31.
  char line[32];
  bool got = fgets(line, sizeof line, p) != nullptr;
  pclose(p);
  // An empty value still yields a line end and counts as found; only a key that no line contains
  // gives no output.
  if (!got) return false;
  size_t n = strlen(line);
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
  *out = line;
  return true;
}

TEST_F(Util, CustomisationValuesAreReadAsTheGrepAndSedPipelineReadsThem) {
  const char* src = getenv("KZR_SOURCE_DIR");
  ASSERT_NE(src, nullptr) << "run through ctest";
  std::string shipped;
  std::ifstream in(std::string(src) + "/resources/kzrcfg/config.xml");
  shipped.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  ASSERT_FALSE(shipped.empty());
  std::filesystem::create_directories(kzr_root_path("/kzr-resource/resource/kzrcfg"));
  // The cases fix what a stricter XML reader would get wrong. For the commented Release_Index the
  // expected value is "old", not "B07". A carriage return is not a blank to sed, so "no close tag"
  // keeps its two trailing spaces, and only the line end after them is removed.
  struct {
    const char* what;
    std::string text;
  } const cases[] = {
      {"the shipped file", shipped},
      {"keys inside comments come first",
       "<!-- QDSP and External_Ver are set by the build -->\n<QDSP>real</QDSP>\n"
       "<!-- <Release_Index>old</Release_Index> -->\n<Release_Index>B07</Release_Index>\n"},
      {"odd spacing, tabs and CRLF line ends",
       "\t<External_Ver>\t  V 1.2 \t</External_Ver>\r\n<QDSP>   </QDSP>\r\n"
       "  <KZRRESOURCE>no close tag  \r\n<Release_Index>x \r\n"},
      {"a key that is a substring of another name",
       "<QDSP_Backup>backup</QDSP_Backup>\n<QDSP>main</QDSP>\n<MyKZRRESOURCEs>k</MyKZRRESOURCEs>\n"
       "<Old_External_Ver>o</Old_External_Ver>\n"},
      {"no angle brackets, several on a line, long values, no last line end",
       "External_Ver = 7\n<a><KZRRESOURCE>in<b>side</b></KZRRESOURCE></a>\n"
       "<QDSP>" +
           std::string(40, 'q') + "</QDSP>\n<Release_Index>" + std::string(30, 'r') + "\r"},
      {"no key at all", "<CONTENT>\n</CONTENT>\n"},
      {"an empty file", ""},
  };
  // Indexed by kind, so the order must follow the kind numbers 0 to 3.
  const char* keys[] = {"External_Ver", "KZRRESOURCE", "QDSP", "Release_Index"};
  for (const auto& c : cases) {
    Write("/kzr-resource/resource/kzrcfg/config.xml", c.text);
    for (int kind = 0; kind < 4; kind++) {
      std::string expected;
      bool found = pipeline_value(keys[kind], &expected);
      char field[32] = "unchanged";
      EXPECT_EQ(custominfo_xml_parser(kind, field, sizeof field), found ? 0 : -1)
          << c.what << ", " << keys[kind];
      // When the pipeline finds nothing, the parser must not have touched the field.
      EXPECT_EQ(std::string(field), found ? expected : "unchanged") << c.what << ", " << keys[kind];
    }
  }
}

TEST_F(Util, CustomisationFieldsAreFilledFromOneRead) {
  InstallConfig();
  // The QDSP value does not fit its field, so it is left out and the field keeps what it held.
  char ver[32] = "", qdsp[8] = "-", index[32] = "kept";
  custominfo_field fields[] = {{KZR_CUSTOM_EXTERNAL_VER, ver, sizeof ver},
                               {KZR_CUSTOM_QDSP, qdsp, sizeof qdsp},
                               {KZR_CUSTOM_RELEASE_INDEX, index, sizeof index}};
  // The result is the number of fields filled, so one value that does not fit neither fails the
  // call nor stops the fields after it.
  EXPECT_EQ(custominfo_xml_parse_all(fields, 3), 2);
  EXPECT_STREQ(ver, "KZ4G_V1.18.B05");
  EXPECT_STREQ(qdsp, "-");
  EXPECT_STREQ(index, "B05");

  // An unknown kind anywhere changes nothing.
  custominfo_field bad[] = {{KZR_CUSTOM_QDSP, qdsp, sizeof qdsp}, {4, ver, sizeof ver}};
  EXPECT_EQ(custominfo_xml_parse_all(bad, 2), -1);
  EXPECT_STREQ(qdsp, "-");

  Write("/kzr-resource/resource/kzrcfg/config.xml", "<QDSP>only</QDSP>\n");
  // Keys absent from the new file leave their fields with the values of the first read; "only"
  // fits the 8 bytes of qdsp.
  EXPECT_EQ(custominfo_xml_parse_all(fields, 3), 1);
  EXPECT_STREQ(ver, "KZ4G_V1.18.B05");
  EXPECT_STREQ(qdsp, "only");
  EXPECT_STREQ(index, "B05");
}

TEST_F(Util, ManualDnsFileHoldsOnlyValidAddresses) {
  const std::string kFile = "/etc/resolv_manual.conf";
  // With both addresses empty or null the call succeeds and leaves the file alone. One bad address
  // rejects the whole call, even beside a good one, and a host name is not an address. The quote
  // and line break cases would add a shell command or a second nameserver line if the text were
  // passed on unchecked.
  struct {
    const char* dns1;
    const char* dns2;
    int rc;
    const char* content;  // nullptr: the old content stays
  } cases[] = {
      {"8.8.8.8", "8.8.4.4", 0, "nameserver 8.8.8.8\nnameserver 8.8.4.4\n"},
      {"1.1.1.1", "", 0, "nameserver 1.1.1.1\n"},
      {"", "9.9.9.9", 0, "nameserver 9.9.9.9\n"},
      {nullptr, "2001:db8::1", 0, "nameserver 2001:db8::1\n"},
      {"", "", 0, nullptr},
      {nullptr, nullptr, 0, nullptr},
      {"8.8.8.8' > /etc/passwd; echo '", "", -1, nullptr},
      {"8.8.8.8", "1.2.3.4\nnameserver 6.6.6.6", -1, nullptr},
      {"example.com", "", -1, nullptr},
  };
  for (const auto& c : cases) {
    // Restores known content before each case, so that an untouched file can be told from a
    // rewritten one.
    Write(kFile, "old\n");
    EXPECT_EQ(kzr_write_resolv_manual_conf(c.dns1, c.dns2), c.rc) << (c.dns1 ? c.dns1 : "NULL");
    EXPECT_EQ(Slurp(kFile), c.content ? c.content : "old\n") << (c.dns1 ? c.dns1 : "NULL");
  }
  EXPECT_FALSE(Exists("/etc/passwd"));
}

TEST_F(Util, PowerOffSyncsThenAsksThePlatform) {
  EXPECT_EQ(kzr_power_off(), 0);
  // The order matters: data not yet written to storage would be lost once the power goes. Here the
  // actions are recorded in a file, so the call returns and the test can go on.
  EXPECT_EQ(Slurp("/var/host_actions"), "sync\nreboot 0x4321fedc\n");
}

}  // namespace
