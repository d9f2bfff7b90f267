// The charger test: the battery's charging state and voltage, charging and high-voltage charging
// switched through the charger driver's parameter files.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "diag.h"
#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_diag/kzr_diag.h"
#include "kzr_diag/kzr_diag_util.h"
#include "kzr_root.h"

namespace {

constexpr const char* kStatusFile = "/sys/class/power_supply/battery/status";
constexpr const char* kVoltageFile = "/sys/class/power_supply/battery/voltage_now";
constexpr const char* kDisableCharging =
    "/sys/class/power_supply/battery/parameters/disable_charging";
constexpr const char* kHighVoltage = "/sys/class/power_supply/battery/parameters/high_voltage";
// The position in this list is the state number that kCharging and kFull stand for, so a
// reordering changes the answer of get_charge. No text is the beginning of another one, which lets
// get_battery_status stop at the first match.
constexpr const char* const kStates[] = {"Unknown", "Charging", "Discharging", "Not charging",
                                         "Full"};
constexpr int kCharging = 1, kFull = 4;
constexpr int kBufSize = 64;
constexpr uint16_t kDiagSsOem = 7;

kzr_diag_module_tbl chg_diag_tbl;

// At most 63 bytes of the file into the zeroed buffer. 0, -2 cannot open, -1 cannot read.
[[nodiscard]] int read_file(const char* path, char* buf) {
  int fd = open(kzr_root_path(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "failed to open %s\n", path);
    return -2;
  }
  // One byte less than the buffer, so the last zero of the caller's zeroed array stays as the
  // terminator that strtol and strncmp rely on. An empty file counts as success and leaves an
  // empty string.
  ssize_t n = read(fd, buf, kBufSize - 1);
  close(fd);
  if (n < 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "failed to read %s\n", path);
    return -1;
  }
  return 0;
}

// The kernel's power supply class gives voltage_now in microvolts, hence the division by 1000:
// "4123456" becomes 4123 mV. Text that does not start with a number gives 0 mV and still returns
// 0. On a read error *mv is left untouched.
[[nodiscard]] int get_battery_voltage(int* mv) {
  if (!mv) return -22;
  char buf[kBufSize] = {};
  int rc = read_file(kVoltageFile, buf);
  if (rc != 0) return rc;
  *mv = static_cast<int>(strtol(buf, nullptr, 10) / 1000);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "voltage=%dmV, content=%s\n", *mv, buf);
  return 0;
}

[[nodiscard]] int get_battery_status(int* index) {
  if (!index) return -22;
  char buf[kBufSize] = {};
  int rc = read_file(kStatusFile, buf);
  if (rc != 0) return rc;
  for (int i = 0; i < static_cast<int>(sizeof kStates / sizeof kStates[0]); i++) {
    // Only the length of the known text is compared, because the sysfs line ends in a newline:
    // "Full\n" matches entry 4. A text outside the list ends in -1 with *index unchanged.
    if (strncmp(buf, kStates[i], strlen(kStates[i])) == 0) {
      *index = i;
      return 0;
    }
  }
  return -1;
}

// Written here rather than through a shell, whose redirection failing would go unseen. 0 or -1.
[[nodiscard]] int write_parameter(const char* path, int value) {
  return kzr_system_write_file(path, (std::to_string(value) + "\n").c_str());
}

}  // namespace

int set_disable_charging(int value) { return write_parameter(kDisableCharging, value); }

int set_high_voltage(int value) { return write_parameter(kHighVoltage, value); }

void get_charge(const uint8_t* req, uint8_t* resp, uint8_t* resp_len) {
  *resp_len = 0;
  uint8_t msg_id = req[1];
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "msgId=%d\n", msg_id);
  int32_t result = 0, value = 0;
  if (msg_id == 0) {
    int index = 0;
    // Here value carries the return code of the read, not the state; the state only shows in
    // result. "Charging" or "Full" gives result 0 and value 0, "Discharging" gives 1 and 0, and a
    // status file that cannot be opened gives 1 and -2.
    value = get_battery_status(&index);
    if (value != 0) index = 0;
    result = (index == kCharging || index == kFull) ? 0 : 1;
  } else if (msg_id == 1) {
    // The argument sits unaligned in bytes 3 to 6 and is fetched before the sub-command is looked
    // at, so even a voltage query must have 7 readable bytes.
    int32_t arg = static_cast<int32_t>(kzr_diag_get32(req + 3));
    switch (req[2]) {
      case 0: {
        int mv = 0;
        result = get_battery_voltage(&mv);
        value = result == 0 ? mv : 0;
        static const diag_msg_const kMsg = {static_cast<uint16_t>(__LINE__), kDiagSsOem, 0x18,
                                            "get_charge msg_id:%d rc:%d,val:%d", __FILE__};
        msg_send_3(&kMsg, msg_id, static_cast<uint32_t>(result), static_cast<uint32_t>(value));
        break;
      }
      case 1:
        // The request says whether to charge, while the driver's file says whether not to, so the
        // value is inverted: argument 1 writes 0 and argument 0 writes 1.
        if (arg == 0 || arg == 1) result = set_disable_charging(arg == 0 ? 1 : 0) == 0 ? 0 : 1;
        break;
      case 2:
        result = set_high_voltage(arg) == 0 ? 0 : 1;
        break;
      default:
        result = 1;
        break;
    }
  } else {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "get_charge: req->hdr.msg_id not support\n");
    // Leaves the length at the 0 set on entry, so an unknown message gets no answer, unlike an
    // unknown sub-command, which is answered with result 1.
    return;
  }
  resp[0] = req[0];
  resp[1] = msg_id;
  kzr_diag_put32(resp + 2, static_cast<uint32_t>(result));
  kzr_diag_put32(resp + 6, static_cast<uint32_t>(value));
  *resp_len = 10;
}

int kzr_oem_diag_chg_init() {
  chg_diag_tbl.module_id = KZR_DIAG_MODULE_CHG;
  chg_diag_tbl.func_ptr = get_charge;
  kzr_diag_module_tbl_reg(&chg_diag_tbl);
  return 0;
}
