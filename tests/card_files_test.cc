// Files the daemon opens on the memory card, where anybody with the card can put anything under
// the daemon's names: a FIFO planted there neither hangs the daemon nor receives a byte.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "web_daemon.h"

namespace {

class CardFiles : public WebDaemon {
 protected:
  // Bytes waiting in the FIFO, read without waiting for a writer.
  std::string Drain(const std::string& device_path) {
    int fd = open(Path(device_path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::string got;
    char buf[4096];
    for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, n);
    if (fd >= 0) close(fd);
    return got;
  }
  void Fifo(const std::string& device_path) {
    std::filesystem::create_directories(std::filesystem::path(Path(device_path)).parent_path());
    ASSERT_EQ(mkfifo(Path(device_path).c_str(), 0666), 0);
  }
};

// Every way the daemon opens a card file from the web road or at start, each with a FIFO in place
// of its file. Enough requests follow to fill a pipe with log lines many times over.
TEST_F(CardFiles, AFifoInPlaceOfACardFileIsNeitherWaitedOnNorWritten) {
  const struct {
    const char* fifo;
    const char* trigger;  // a JSON method run once, or nothing
  } kCases[] = {
      {"/sdcard/velmond.log", nullptr},
      {"/sdcard/diag_logs/kernel_log.txt", "startCatchLog"},
      {"/sdcard/crash_logs/diag_log_qxdm.qmdl", "startCatchLog"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fifo);
    Write("/kzr-resource/resource/velmond_log_enable", "");
    Write("/sys/devices/f9200000.ssusb/f9200000.dwc3/gadget/lun0/file", "/dev/mmcblk0p1\n");
    Fifo(c.fifo);
    StartDaemon();
    ASSERT_EQ(Get(Json("saveLogConfig", R"({"log_location":0})"), "result"), "{ }");
    if (c.trigger) {
      EXPECT_EQ(Get(Json(c.trigger), "result"), "{ }");
    }
    for (int i = 0; i < 150; i++)
      ASSERT_EQ(Get(Json("getLogConfig"), "result.log_location"), "0") << i;
    EXPECT_EQ(Drain(c.fifo), "");
    struct stat st = {};
    EXPECT_EQ(lstat(Path(c.fifo).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    Stop();
    std::filesystem::remove_all(Path("/sdcard"));
  }
}

}  // namespace
