// The input listener in-process: FIFOs standing in for the input devices, and receivers
// registered as the key and misc modules.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "input_dev/kzr_input.h"
#include "kzr_common/kzr_oem_log.h"
#include "test_module.h"
#include "test_root.h"

namespace {

// One indication as a receiver saw it. Both receivers add to the same vector, so dest tells them
// apart.
struct Got {
  int32_t dest;
  uint32_t len;
  kzr_input_event ev;
};
// Guards got, which two module threads append to while the test thread reads it.
std::mutex got_lock;
std::vector<Got> got;

// The destination is a template argument because a handler is a plain function and its arguments
// are not used to learn which module it runs for.
template <int32_t Dest>
int receive(ind_data* ind, test_module_ctx*) {
  std::lock_guard<std::mutex> lock(got_lock);
  got.push_back({Dest, ind->len, kzr_input_event_decode(static_cast<const uint8_t*>(ind->data))});
  return 0;
}
constexpr kzr_module_ind kKeyRows[] = {KZR_IND(MODULE_INPUT_LISTEN, 0, receive<MODULE_KEY>)};
constexpr kzr_module_ind kMiscRows[] = {KZR_IND(MODULE_INPUT_LISTEN, 0, receive<MODULE_MISC>)};

class InputListen : public TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    std::filesystem::create_directories(root_ + "/dev/input");
    got.clear();
  }
  void TearDown() override {
    for (int fd : fds_) close(fd);
    TestRoot::TearDown();
  }
  // Makes the device's FIFO and keeps it open, so what the test writes waits for the listener.
  int Device(const char* name) {
    std::string path = root_ + "/dev/input/" + name;
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    // On Linux, opening a FIFO for reading and writing returns at once, where write-only would
    // block until the listener opened the other end.
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    fds_.push_back(fd);
    return fd;
  }
  // The time stamp is fixed at 7 s and 8 us, which the routing test looks for at the far end.
  static void Put(int fd, uint16_t type, uint16_t code, int32_t value) {
    uint8_t bytes[KZR_INPUT_EVENT_SIZE];
    kzr_input_event_encode({7, 8, type, code, value}, bytes);
    // A pipe write this small is atomic, so the listener can't see half a record.
    ASSERT_EQ(write(fd, bytes, sizeof bytes), static_cast<ssize_t>(sizeof bytes));
  }
  // The receivers come first, so that records already waiting in the FIFOs have somewhere to go.
  static void StartListener() {
    kzr_thread_info_lock_init();
    test_module_register(MODULE_KEY, {.inds = kKeyRows});
    test_module_register(MODULE_MISC, {.inds = kMiscRows});
    ASSERT_EQ(kzr_oem_input_listen_init(), 0);
  }
  // Returns a copy of whatever has arrived, even if the wait ran out, so callers must check the
  // size. The polling lock is released before the second one is taken; the mutex is not recursive.
  static std::vector<Got> WaitFor(size_t n) {
    eventually([n] {
      std::lock_guard<std::mutex> lock(got_lock);
      return got.size() >= n;
    });
    std::lock_guard<std::mutex> lock(got_lock);
    return got;
  }
  std::vector<int> fds_;
};

TEST_F(InputListen, RoutesByCodeDeviceByDeviceOneRecordEachAtATime) {
  int e0 = Device("event0"), e1 = Device("event1"), in1 = Device("input1");
  Put(e1, 1, 529, 1);
  Put(e1, 1, 529, 0);
  Put(e0, 1, 116, 1);
  Put(in1, 3, 211, 5);
  // All four records are waiting by now, which makes the order predictable: one from each device
  // in the first pass (116, 529, 211), then the second record of event1.
  StartListener();
  std::vector<Got> seen = WaitFor(4);
  ASSERT_EQ(seen.size(), 4u);
  const uint16_t order[] = {116, 529, 211, 529};
  for (size_t i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].dest, MODULE_KEY);
    EXPECT_EQ(seen[i].len, KZR_INPUT_EVENT_SIZE);
    EXPECT_EQ(seen[i].ev.code, order[i]);
  }
  EXPECT_EQ(seen[3].ev.value, 0);
  EXPECT_EQ(seen[2].ev.type, 3);
  EXPECT_EQ(seen[0].ev.sec, 7);
  EXPECT_EQ(seen[0].ev.usec, 8);
}

TEST_F(InputListen, SensorToMiscMarkersAndUnknownCodesDropped) {
  int e0 = Device("event0");  // the other two devices are missing and left out
  std::string log = kzr_root_path("/data/listen.log");
  FILE* f = fopen(log.c_str(), "w");
  kzr_oem_log_set_file(f);
  StartListener();
  Put(e0, 0, 0, 0);   // synchronisation marker
  Put(e0, 1, 99, 1);  // a code nobody handles
  Put(e0, 3, 40, 1);  // proximity sensor
  // Written last to the same FIFO, so once this key has arrived the two dropped records before it
  // have been read and logged.
  Put(e0, 1, 116, 1);
  std::vector<Got> seen = WaitFor(2);
  // The log must let go of the file before it is closed.
  kzr_oem_log_set_file(nullptr);
  fclose(f);
  ASSERT_EQ(seen.size(), 2u);
  // Two receivers on threads of their own: their order is theirs.
  for (const Got& g : seen) {
    EXPECT_EQ(g.dest, g.ev.code == 40 ? MODULE_MISC : MODULE_KEY) << g.ev.code;
    EXPECT_EQ(g.len, KZR_INPUT_EVENT_SIZE);
  }
  std::string text = Slurp("/data/listen.log");
  EXPECT_NE(text.find("Error occur! key_event type=0, code=0, value=0"), std::string::npos);
  EXPECT_NE(text.find("input dev Invalid Data"), std::string::npos);
}

// No FIFO is made here, and the loop function is called directly, so a loop that kept running
// would hang the test.
TEST_F(InputListen, WithoutDevicesTheLoopEnds) { EXPECT_EQ(kzr_input_listen_devices(), -1); }

}  // namespace
