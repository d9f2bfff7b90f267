// The LED test: the test takes the LEDs from the LED module and lights them one by one.
#include <string>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_diag/kzr_diag.h"
#include "kzr_diag/kzr_diag_util.h"
#include "kzr_modules/led/kzr_led_api.h"
#include "kzr_root.h"

namespace {

// The bitmap has 32 bits but only the lowest 30 have an LED; set_leds ignores bits 30 and 31.
constexpr int kLedCount = 30;

struct kzr_diag_led_sysfs {
  // Just the entry's position plus one; set_leds goes by the position alone, so a new entry has to
  // be put where its bit is.
  uint32_t led_num;  // 1 to 30
  const char* path;
};

// Entry i is lit by bit i of led_num.
const kzr_diag_led_sysfs kzr_diag_led_sysfs_table[kLedCount] = {
    {1, "/sys/class/leds/pca955x:0/brightness"},
    {2, "/sys/class/leds/pca955x:1/brightness"},
    {3, "/sys/class/leds/pca955x:2/brightness"},
    {4, "/sys/class/leds/pca955x:3/brightness"},
    {5, "/sys/class/leds/pca955x:4/brightness"},
    {6, "/sys/class/leds/pca955x:5/brightness"},
    {7, "/sys/class/leds/pca955x:6/brightness"},
    {8, "/sys/class/leds/pca955x:7/brightness"},
    {9, "/sys/class/leds/pca955x:8/brightness"},
    {10, "/sys/class/leds/pca955x:9/brightness"},
    {11, "/sys/class/leds/pca955x:10/brightness"},
    {12, "/sys/class/leds/pca955x:11/brightness"},
    {13, "/sys/class/leds/pca955x:12/brightness"},
    {14, "/sys/class/leds/pca955x:13/brightness"},
    {15, "/sys/class/leds/pca955x:14/brightness"},
    {16, "/sys/class/leds/pca955x:15/brightness"},
    {17, "/sys/class/leds/wlan/brightness"},
    {18, "/sys/class/leds/sms/brightness"},
    {19, "/sys/class/leds/signal-blue/brightness"},
    {20, "/sys/class/leds/signal-red/brightness"},
    {21, "/sys/class/leds/battery-red/brightness"},
    {22, "/sys/class/leds/battery-blue/brightness"},
    {23, "/sys/class/leds/Green-led/brightness"},
    {24, "/sys/class/leds/Red-led/brightness"},
    {25, "/sys/class/leds/Blue-led/brightness"},
    {26, "/sys/class/leds/q47_wlan/brightness"},
    {27, "/sys/class/leds/q47_batteryblue/brightness"},
    {28, "/sys/class/leds/q47_batteryred/brightness"},
    {29, "/sys/class/leds/q47_signalblue/brightness"},
    {30, "/sys/class/leds/q47_signalred/brightness"},
};

kzr_diag_module_tbl led_diag_tbl;
// While set the test owns the LEDs and the LED module's output is held back.
bool led_test_flag = false;
uint16_t led_mark_kept;
// Working copy that set_leds shifts down as it goes, so afterwards it no longer holds the
// requested bitmap.
uint32_t led_bits;

// 0, or -1 when an LED could not be set (the others still are).
[[nodiscard]] int set_leds(uint32_t led_num) {
  led_bits = led_num;
  int failed = 0;
  // Every LED is written on each call, so the bitmap is the complete new state and not a change to
  // the old one. With 0x00010001 entries 0 and 16 (pca955x:0 and wlan) get 255 and the other 28
  // get 0; a bitmap of 0 turns all of them off.
  for (const auto& entry : kzr_diag_led_sysfs_table) {
    const char* value = led_bits & 1 ? "255\n" : "0\n";
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "led %s = %s", entry.path, value);
    // The |= evaluates the write whatever failed holds, so one missing LED does not keep the rest
    // from being set; a short-circuiting || with failed on the left would stop the writes after
    // the first error.
    failed |= kzr_system_write_file(entry.path, value) != 0;
    // Brings the next entry's bit down to bit 0, which is why the table order and the bit order
    // must agree.
    led_bits >>= 1;
  }
  return failed ? -1 : 0;
}

}  // namespace

void kzr_diag_led_func(const uint8_t* req, uint8_t* resp, uint8_t* resp_len) {
  uint8_t msg_id = req[1];
  // The mark is in bytes 2 and 3 and the bitmap in bytes 4 to 7. Both are read before the message
  // is known, so messages 0 and 1 need 8 readable bytes as well.
  uint16_t led_mark = kzr_diag_get16(req + 2);
  uint32_t led_num = kzr_diag_get32(req + 4);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW,
              "led_req->hdr.msg_id = 0x%x,led_req->led_mark = 0x%x,led_req->led_num = 0x%x\n",
              msg_id, led_mark, led_num);
  uint32_t cmd_ret = 1;
  switch (msg_id) {
    case 1:
      // Message 1 has to come before any message 2, which checks this flag. The LED module is
      // switched to its test mode in the same step, so that it does not write over the pattern
      // being tested.
      led_test_flag = true;
      cmd_ret = kzr_led_buffer_set_test_mode(1) == 0 ? 0 : 1;
      break;
    case 0:
      // Gives the LEDs back to the LED module. The pattern last set is not cleared here; from now
      // on message 2 is refused until the next message 1.
      led_test_flag = false;
      cmd_ret = kzr_led_buffer_set_test_mode(0) == 0 ? 0 : 1;
      break;
    case 2:
      if (led_test_flag) {
        led_mark_kept = led_mark;
        cmd_ret = set_leds(led_num) == 0 ? 0 : 1;
      } else {
        // Outside the test no LED is touched and the result stays 1.
        KZR_OEM_LOG(KZR_OEM_LOG_LOW, "led_test_flag = 0x%x\n", led_test_flag ? 1 : 0);
      }
      break;
    default:
      break;
  }
  resp[0] = req[0];
  resp[1] = msg_id;
  kzr_diag_put32(resp + 2, cmd_ret);
  *resp_len = 6;
}

int kzr_oem_diag_led_init() {
  led_diag_tbl.module_id = KZR_DIAG_MODULE_LED;
  led_diag_tbl.func_ptr = kzr_diag_led_func;
  kzr_diag_module_tbl_reg(&led_diag_tbl);
  return 0;
}
