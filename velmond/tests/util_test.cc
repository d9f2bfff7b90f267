#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "kzr_common/kzr_oem_util.h"
#include "test_root.h"

namespace {

class Util : public TestRoot {
 protected:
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
  EXPECT_EQ(kzr_oem_popen_fopen_fgets("printf 'first\\nsecond\\n'", "/temp_dns_info", out), 0);
  EXPECT_STREQ(out, "first\n");
  EXPECT_FALSE(Exists("/temp_dns_info"));

  strcpy(out, "kept");
  EXPECT_EQ(kzr_oem_popen_fopen_fgets("true", "/temp_url_filter", out), -1);
  EXPECT_STREQ(out, "kept");
  EXPECT_FALSE(Exists("/temp_url_filter"));

  std::string longest(400, 'z');
  EXPECT_EQ(kzr_oem_popen_fopen_fgets(("echo " + longest).c_str(), "/temp_dns_info", out), 0);
  EXPECT_EQ(strlen(out), 319u);
}

TEST_F(Util, CustomisationValuesComeTrimmedWithoutTheLineEnd) {
  InstallConfig();
  struct {
    int kind;
    const char* value;
  } cases[] = {{KZR_CUSTOM_EXTERNAL_VER, "KZ4G_V1.18.B05"},
               {KZR_CUSTOM_KZRRESOURCE, "WEBUI_V2.3.1"},
               {KZR_CUSTOM_QDSP, "MPSS.JO.2.0.2.C1-00104"},
               {KZR_CUSTOM_RELEASE_INDEX, "B05"}};
  for (const auto& c : cases) {
    char field[32];
    memset(field, 'x', sizeof field);
    EXPECT_EQ(custominfo_xml_parser(c.kind, field, sizeof field), 0) << c.kind;
    EXPECT_STREQ(field, c.value);
  }
  char small[6];
  EXPECT_EQ(custominfo_xml_parser(KZR_CUSTOM_QDSP, small, sizeof small), 0);
  EXPECT_STREQ(small, "MPSS.");

  char field[32] = "unchanged";
  EXPECT_EQ(custominfo_xml_parser(4, field, sizeof field), -1);
  EXPECT_EQ(custominfo_xml_parser(-1, field, sizeof field), -1);
  std::filesystem::remove(kzr_root_path("/kzr-resource/resource/kzrcfg/config.xml"));
  EXPECT_EQ(custominfo_xml_parser(KZR_CUSTOM_QDSP, field, sizeof field), -1);
  EXPECT_STREQ(field, "unchanged");
}

TEST_F(Util, ManualDnsFileHoldsOnlyValidAddresses) {
  const std::string kFile = "/etc/resolv_manual.conf";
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
    Write(kFile, "old\n");
    EXPECT_EQ(kzr_write_resolv_manual_conf(c.dns1, c.dns2), c.rc) << (c.dns1 ? c.dns1 : "NULL");
    EXPECT_EQ(Slurp(kFile), c.content ? c.content : "old\n") << (c.dns1 ? c.dns1 : "NULL");
  }
  EXPECT_FALSE(Exists("/etc/passwd"));
}

TEST_F(Util, PowerOffSyncsThenAsksThePlatform) {
  EXPECT_EQ(kzr_power_off(), 0);
  EXPECT_EQ(Slurp("/var/host_actions"), "sync\nreboot 0x4321fedc\n");
}

}  // namespace
