// The SD-sharing module end to end: the real daemon, requests over the web socket, the commands
// its stand-ins noted, the USB gadget's LUN file and the mode file that survives a reboot.
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "web_daemon.h"

namespace {

constexpr const char* kLun = "/sys/devices/f9200000.ssusb/f9200000.dwc3/gadget/lun0/file";
constexpr const char* kMode = "/usr/local/samba/lib/sd_back.conf";

class SdShare : public WebDaemon {
 protected:
  void StartWith(const char* mode_file, bool partition = true) {
    if (mode_file) Write(kMode, mode_file);
    if (partition) Write("/dev/mmcblk0p1", "");
    StartDaemon(R"({"req":"TestSdAct18","info":[{"module":11,"act":18}]})"
                "\n;\n");
  }
  size_t Count(const std::string& prefix) const {
    auto lines = CmdLines();
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.starts_with(prefix); });
  }
};

TEST_F(SdShare, StartWithoutModeFileOffersTheCardOverUsb) {
  StartWith(nullptr);
  EXPECT_TRUE(Eventually([&] { return Slurp(kMode) == "2\n"; }));
  EXPECT_EQ(Slurp(kLun), "/dev/mmcblk0p1\n");
  EXPECT_EQ(Get(Json("GetUsbcardStatus"), "result.UsbcardStatus"), "1");
  EXPECT_EQ(Get(Json("GetSambaStatus"), "result.SambaStatus"), "0");
  EXPECT_EQ(Count("ACTION="), 0u);  // a partitioned card is mounted by the system
}

TEST_F(SdShare, CardWithoutPartitionIsMountedWholeAndOfferedWhole) {
  StartWith(nullptr, false);
  EXPECT_TRUE(Eventually([&] { return Slurp(kLun) == "/dev/mmcblk0\n"; })) << Slurp(kLun);
  auto lines = CmdLines();
  auto remove = std::find(lines.begin(), lines.end(),
                          "ACTION=remove MDEV=mmcblk0 /etc/mdev/automountsdcard.sh");
  ASSERT_NE(remove, lines.end());
  EXPECT_NE(std::find(remove, lines.end(), "ACTION=add MDEV=mmcblk0 /etc/mdev/automountsdcard.sh"),
            lines.end());
}

TEST_F(SdShare, StartWithFtpChosenStartsNothing) {
  StartWith("1\n");
  EXPECT_EQ(Get(Json("GetFtpStatus"), "result.FtpStatus"), "1");
  EXPECT_EQ(Get(Json("GetUsbcardStatus"), "result.UsbcardStatus"), "0");
  EXPECT_EQ(Slurp(kLun), "\n");  // the medium is taken from the USB host at every start
  EXPECT_EQ(Count("start-stop-daemon"), 0u);
  EXPECT_EQ(Count("/usr/bin/vsftpd"), 0u);
  EXPECT_EQ(Slurp(kMode), "1\n");
}

TEST_F(SdShare, SambaSwitchedOnAndOffOverJson) {
  StartWith("1\n");
  EXPECT_EQ(Get(Json("SetSambaStatus", R"({"SambaStatus":1})"), "result"), "{ }");
  EXPECT_TRUE(Ran("start-stop-daemon -S -b -o -a /usr/local/samba/bin/smbd"));
  EXPECT_TRUE(Ran("start-stop-daemon -S -b -o -a /usr/local/samba/bin/nmbd"));
  EXPECT_EQ(Slurp(kMode), "0\n");
  EXPECT_EQ(Get(Json("GetSambaStatus"), "result.SambaStatus"), "1");

  EXPECT_EQ(Get(Json("SetSambaStatus", R"({"SambaStatus":0})"), "result"), "{ }");
  EXPECT_TRUE(Ran("killall -15 smbd"));
  EXPECT_TRUE(Ran("killall -15 nmbd"));
  // Closing keeps the file, but the service reads as closed.
  EXPECT_EQ(Slurp(kMode), "0\n");
  EXPECT_EQ(Get(Json("GetSambaStatus"), "result.SambaStatus"), "0");
}

TEST_F(SdShare, RefusedValuesAndFailedStartsChangeNothing) {
  StartWith("1\n");
  for (const char* params : {R"({"FtpStatus":2})", "{}", R"({"FtpStatus":"1"})"})
    EXPECT_EQ(Get(Json("SetFtpStatus", params), "error.code"), "140601") << params;
  EXPECT_EQ(Count("killall -15 vsftpd") + Count("/usr/bin/vsftpd"), 0u);

  // A daemon that cannot be started leaves the flag and the mode file as they were.
  Write("/var/cmdfail", "127 start-stop-daemon *\n");
  EXPECT_EQ(Get(Json("SetSambaStatus", R"({"SambaStatus":1})"), "error.code"), "140401");
  EXPECT_EQ(Get(Json("GetSambaStatus"), "result.SambaStatus"), "0");
  EXPECT_EQ(Slurp(kMode), "1\n");
}

// An open that cannot be remembered is taken back: the service is stopped again and reads closed.
TEST_F(SdShare, AnOpenWhoseModeFileCannotBeWrittenIsTakenBack) {
  std::filesystem::create_directories(Path(kMode));
  StartWith(nullptr);
  EXPECT_EQ(Get(Json("SetSambaStatus", R"({"SambaStatus":1})"), "error.code"), "140401");
  EXPECT_TRUE(Ran("killall -15 smbd"));
  EXPECT_TRUE(Ran("killall -15 nmbd"));
  EXPECT_EQ(Get(Json("GetSambaStatus"), "result.SambaStatus"), "0");
}

TEST_F(SdShare, ShareModesOverTheForm) {
  StartWith("x\n");  // an unknown byte: nothing shared
  EXPECT_EQ(Get(Form("getSDShareState"), "error"), "1");
  EXPECT_EQ(Get(Form("getSDShareState"), "State"), "<missing>");

  EXPECT_EQ(Get(Form("setSDShareState&State=2"), "error"), "0");
  EXPECT_TRUE(Eventually([&] { return Ran("/usr/bin/vsftpd"); }));
  EXPECT_EQ(Get(Form("getSDShareState"), "State"), "3");
  EXPECT_EQ(Slurp(kMode), "1\n");

  EXPECT_EQ(Get(Form("setSDShareState&State=4"), "error"), "0");
  EXPECT_TRUE(Ran("killall -15 vsftpd"));
  EXPECT_EQ(Get(Form("getSDShareState"), "State"), "4");
  EXPECT_EQ(Get(Json("GetSambaStatus"), "result.SambaStatus"), "1");

  // Out of range, either way: answered at once and nothing closed.
  const size_t kills = Count("killall");
  for (const char* mode : {"5", "-1"})
    EXPECT_EQ(Get(Form(std::string("setSDShareState&State=") + mode), "error"), "141201") << mode;
  EXPECT_EQ(Count("killall"), kills);
  EXPECT_EQ(Get(Form("getSDShareState"), "State"), "4");

  EXPECT_EQ(Get(Form("setSDShareState&State=0"), "error"), "0");
  EXPECT_EQ(Slurp(kLun), "/dev/mmcblk0p1\n");
  EXPECT_EQ(Get(Form("getSDShareState"), "State"), "0");
}

TEST_F(SdShare, DownloadModeLinksTheCardWhenThereIsOne) {
  StartWith("1\n");
  const std::string link = "/kzr-resource/resource/webrc/www/sdcardDownload";
  EXPECT_EQ(Get(Form("setSDShareState&State=1"), "error"), "0");
  EXPECT_FALSE(std::filesystem::is_symlink(Path(link)));
  EXPECT_EQ(Get(Form("getSDShareState"), "State"), "1");
  EXPECT_EQ(Get(Form("downloadFile"), "error"), "-1");

  std::filesystem::create_directories(Path("/media/card"));
  EXPECT_EQ(Get(Form("setSDShareState&State=1"), "error"), "0");
  EXPECT_EQ(std::filesystem::read_symlink(Path(link)), Path("/media/card"));
  EXPECT_EQ(Get(Form("downloadFile"), "error"), "0");
}

TEST_F(SdShare, UnknownActsAnswerFailure) {
  StartWith("1\n");
  EXPECT_EQ(Get(Json("TestSdAct18"), "error.code"), "-1");
  EXPECT_EQ(Get(Json("GetFtpStatus"), "result.FtpStatus"), "1");
}

}  // namespace
