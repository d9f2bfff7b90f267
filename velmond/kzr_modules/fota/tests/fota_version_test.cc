// What the update server is told about the device: its identity from the modem, its running
// version and commercial reference from the customisation file, and the offered version's
// display text.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "kzr_modules/fota/kzr_fota.h"
#include "kzr_qmi/kzr_qmi_dms.h"
#include "kzr_test_dirs.h"
#include "modem_test.h"

namespace {

// These tests write the customisation file under a scratch root, call the real parsing and
// formatting functions, and compare the text that comes back. The running version and reference
// come from the file alone, and the display text joins the file's codes with the offered version
// held in g_fota_data. The device identity cases instead set the simulated modem's state and need
// the DMS client started first.
constexpr const char* kConfig = "/kzr-resource/resource/kzrcfg/config.xml";

class FotaVersion : public ModemTest {
 protected:
  // The base set-up runs first because root_ is used right after it.
  void SetUp() override {
    ModemTest::SetUp();
    std::filesystem::create_directories(root_ + "/kzr-resource/resource/kzrcfg");
  }
  // g_fota_data is global and outlives the fixture, so the identity type and offered version are
  // put back for a later test in the same process.
  void TearDown() override {
    (void)kzr_qmi_dms_exit();  // started only by the MEID cases
    g_fota_data.cfg_data.dev_id_type = 0;
    SetServerVersion("");
    ModemTest::TearDown();
  }
  // Holds text_lock while the shared text changes; a longer version is cut to fit, with its
  // terminator.
  static void SetServerVersion(const char* v) {
    std::lock_guard<std::mutex> lock(g_fota_data.user_data.text_lock);
    snprintf(g_fota_data.user_data.server_version, KZR_FOTA_VERSION_SIZE, "%s", v);
  }
  // Also checks that the returned count is the text's length without the terminator.
  static std::string Display() {
    char out[KZR_FOTA_VERSION_SIZE] = {};
    uint8_t n = kzr_format_server_sw_version(out);
    EXPECT_EQ(n, strlen(out));
    return out;
  }
};

TEST_F(FotaVersion, RunningVersionAndReferenceFromTheCustomisationFile) {
  struct Case {
    const char* what;
    const char* body;  // inside CONTENT
    int rc;
    const char* version;
    const char* vomex;
  } cases[] = {
      {"Base_Info: two characters of Major, then Minor and Release",
       "<Base_Info><Major_Version>1234</Major_Version><Minor_Version>18</Minor_Version>"
       "<Release_Index>B05</Release_Index></Base_Info><VOMex>VX</VOMex>",
       0, "1218B05", "VX"},
      {"Base_Info texts cut at 31 characters",
       "<Base_Info><Major_Version>01</Major_Version>"
       "<Minor_Version>abcdefghijabcdefghijabcdefghij1</Minor_Version>"
       "<Release_Index>XYZ</Release_Index></Base_Info><VOMex>VX</VOMex>",
       0, "01abcdefghijabcdefghijabcdefghi", "VX"},
      {"no Base_Info: positions 14 to 17 of General",
       "<General>MDM9607_HOTSPV0118B05</General><VOMex>V</VOMex>", 0, "0118", "V"},
      {"no Base_Info, General of 16 characters: two",
       "<General>0123456789ABCDEF</General>"
       "<VOMex>V</VOMex>",
       0, "EF", "V"},
      {"no Base_Info, General of 15 characters: one",
       "<General>0123456789ABCDE</General>"
       "<VOMex>V</VOMex>",
       0, "E", "V"},
      {"no Base_Info, short General: none", "<General>0123</General><VOMex>V</VOMex>", 0, "", "V"},
      {"a missing Release_Index",
       "<Base_Info><Major_Version>01</Major_Version><Minor_Version>18</Minor_Version>"
       "</Base_Info><VOMex>VX</VOMex>",
       -1, nullptr, nullptr},
      {"a missing VOMex", "<General>0123456789ABCDEF</General>", -1, nullptr, nullptr},
      {"neither Base_Info nor General", "<VOMex>V</VOMex>", -1, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write(kConfig, std::string("<?xml version=\"1.0\"?>\n<CONTENT>") + c.body + "</CONTENT>\n");
    kzr_fota_xml_info info;
    // A non-zero fill makes a field left unwritten or unterminated fail the comparison, including
    // the row that expects an empty version.
    memset(&info, 0x55, sizeof info);
    ASSERT_EQ(kzr_oem_fota_get_info_from_cfgXML(&info), c.rc);
    // Failing rows carry null expectations, and the struct's contents after a failure are left
    // unchecked.
    if (c.rc != 0) continue;
    EXPECT_STREQ(info.GeneralVer, c.version);
    EXPECT_STREQ(info.VOMex, c.vomex);
  }
  Write(kConfig, "<CONTENT><General>");  // unparsable
  kzr_fota_xml_info info = {};
  EXPECT_EQ(kzr_oem_fota_get_info_from_cfgXML(&info), -1);
  std::filesystem::remove(kzr_root_path(kConfig));
  EXPECT_EQ(kzr_oem_fota_get_info_from_cfgXML(&info), -1);
}

TEST_F(FotaVersion, TheShippedFileDescribesTheDevice) {
  std::filesystem::copy_file(kzr_test_source_dir() + "/resources/kzrcfg/config.xml",
                             kzr_root_path(kConfig));
  kzr_fota_xml_info info = {};
  ASSERT_EQ(kzr_oem_fota_get_info_from_cfgXML(&info), 0);
  EXPECT_STREQ(info.GeneralVer, "0118B05");
  EXPECT_STREQ(info.VOMex, "VOMEX_STD");
  // Must start empty, because kzr_oem_get_software_ver appends to the text already there.
  char codes[32] = {};
  EXPECT_EQ(kzr_oem_get_software_ver(codes, sizeof codes), strlen("KZ4G01_STD"));
  EXPECT_STREQ(codes, "KZ4G01_STD");
}

TEST_F(FotaVersion, DisplayTextOfTheOfferedVersion) {
  // The similarly named Project_Code_Old must not be taken for the project code, nor may the CR of
  // a line end reach the text.
  Write(kConfig,
        "<CONTENT>\r\n  <Project_Code>KZ4G01</Project_Code>\r\n"
        "  <Project_Code_Old>NOTME</Project_Code_Old>\r\n"
        "  <Customer_Code>STD</Customer_Code>\r\n</CONTENT>\r\n");
  SetServerVersion("0219B07");
  // "0219B07" splits as 02, 19 and B0; the final 7 is not shown.
  EXPECT_EQ(Display(), "KZ4G01_STD_02.19_B0");
  SetServerVersion("1");
  // A version too short for all the parts keeps the separators.
  EXPECT_EQ(Display(), "KZ4G01_STD_1._");

  // Codes that with the version pass 31 characters are cut there.
  Write(kConfig,
        "<Project_Code>PPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPP</Project_Code>\n"
        "<Customer_Code>CUSTOMER</Customer_Code>\n");
  SetServerVersion("0219B07");
  std::string text = Display();
  EXPECT_EQ(text.size(), 31u);
  // The project code alone fills the 31 characters, leaving no room for the customer code or
  // version.
  EXPECT_EQ(text, std::string(31, 'P'));

  // No file, or no code lines: empty codes.
  std::filesystem::remove(kzr_root_path(kConfig));
  EXPECT_EQ(Display(), "__02.19_B0");
  char dst[32] = "x";
  // The count covers the "x" already in the buffer: with both codes empty only "_" is added,
  // giving 2.
  EXPECT_EQ(kzr_oem_get_software_ver(dst, sizeof dst), 2);
  EXPECT_STREQ(dst, "x_");
}

TEST_F(FotaVersion, DeviceIdentityFromTheModem) {
  ASSERT_EQ(kzr_qmi_dms_init(), 0);
  Sim(R"({"cmd":"set","state":{"dms":{"imei":"356938035643809","meid":"A0000012345678"}}})");
  char id[KZR_FOTA_DEVICE_ID_SIZE];
  // The fill leaves no terminator, so the call has to write its own.
  memset(id, 'x', sizeof id);
  g_fota_data.cfg_data.dev_id_type = 0;
  EXPECT_EQ(kzr_fota_get_device_id(id, sizeof id), 0);
  EXPECT_STREQ(id, "356938035643809");
  g_fota_data.cfg_data.dev_id_type = 1;
  EXPECT_EQ(kzr_fota_get_device_id(id, sizeof id), 0);
  EXPECT_STREQ(id, "A0000012345678");
  // A failed read leaves the text empty.
  Sim(R"({"cmd":"fail","service":"dms","msg_id":37,"error":3})");
  memset(id, 'x', sizeof id);
  // The call returns 0 even here, so a caller learns of the failure only from the empty text.
  EXPECT_EQ(kzr_fota_get_device_id(id, sizeof id), 0);
  EXPECT_STREQ(id, "");
  // A short buffer holds what fits.
  g_fota_data.cfg_data.dev_id_type = 0;
  char small[6];
  EXPECT_EQ(kzr_fota_get_device_id(small, sizeof small), 0);
  // Six bytes hold five digits and the terminator.
  EXPECT_STREQ(small, "35693");
}

}  // namespace
