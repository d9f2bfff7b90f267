// The LED buffer: the one bitmap the LED objects build, and the test, power-off, power-saving
// and standby states that decide what reaches the LEDs.
#include <mutex>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/led/kzr_led.h"
#include "kzr_timer.h"

namespace {

// Keeps the LED bitmap and decides at each flush whether it goes out whole, masked, as zeros or
// not at all. The public functions take buffer_lock and hand over to the _locked helpers, which
// expect it held; the mutex is not recursive, so a helper must not call a public function. Updates
// merge into ledBuf before the flush, so bits set while output is held back appear at the next
// flush that writes them. The auto-standby timer comes back through auto_standby_cb, which takes
// the same lock.
struct kzr_led_buffer {
  uint32_t ledBuf;
  uint32_t ledBufSaved;
  uint32_t standbyMask;
  uint8_t standby;
  uint8_t testMode;
  uint8_t poweroff;
  uint32_t autoStandbyMs;
  kzr_timer_t* timer;
  uint8_t led_in_power_saving;
  uint8_t wifiOn;
  uint8_t charging;
  uint8_t powerSavingEnabled;
};

// The LED thread, the timer thread (auto standby) and the diagnostic thread (test mode) each
// read-modify-write the buffer: one mutex over all of it.
std::mutex buffer_lock;
kzr_timer_t auto_standby_timer;
// Power saving starts enabled, but a delay of 0 keeps the auto-standby timer unarmed until one is
// set.
kzr_led_buffer buf = {0, 0, 0, 0, 0, 0, 0, &auto_standby_timer, 0, 0, 0, 1};

[[nodiscard]] int set_stub_locked(uint32_t bitmap) {
  int rc = kzr_led_hal_set_leds(bitmap);
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to flush buffer(0x%x), rc=%d", bitmap, rc);
  return rc;
}

// The write-out; the power-off freeze stops it unless `past_poweroff`.
[[nodiscard]] int flush_locked(bool past_poweroff) {
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM,
              "testMode=%d, poweroff=%d, standby=%d, standbyMask=0x%x, ledBuf=0x%x, "
              "led_in_power_saving=%d",
              buf.testMode, buf.poweroff, buf.standby, buf.standbyMask, buf.ledBuf,
              buf.led_in_power_saving);
  // Test mode holds back the past_poweroff callers too. A flush held back counts as success.
  if (buf.testMode || (buf.poweroff && !past_poweroff)) return 0;
  // With ledBuf 0x0b and standbyMask 0x03, standby writes 0x03 and leaves the wake source as it
  // is. Power saving outranks standby: it falls through to release the wake source and write 0.
  if (buf.standby && !buf.led_in_power_saving) return set_stub_locked(buf.ledBuf & buf.standbyMask);
  // The LEDs are written whatever the wake source did; either failing fails the flush.
  int wake = kzr_led_change_wakeup_source(buf.led_in_power_saving ? 1 : 0);
  int leds = set_stub_locked(buf.led_in_power_saving ? 0 : buf.ledBuf);
  return wake != 0 ? wake : leds;
}

[[nodiscard]] int update_locked(uint32_t value, uint32_t mask, bool past_poweroff) {
  // Bits outside the mask keep their old state: ledBuf 0x0f with value 0x30 and mask 0x3c gives
  // 0x30 | 0x03 = 0x33.
  uint32_t merged = (value & mask) | (buf.ledBuf & ~mask);
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "set=0x%x, mask=0x%x, old=0x%x, new=0x%x", value, mask,
              buf.ledBuf, merged);
  buf.ledBuf = merged;
  return flush_locked(past_poweroff);
}

// Declared ahead because the timer set-up names the callback, and the callback gets back to that
// set-up through standby_locked.
[[nodiscard]] int auto_standby_cb(void*);

[[nodiscard]] int auto_standby_locked(uint8_t start) {
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "led auto standby(%umS) %s", buf.autoStandbyMs,
              start ? "start" : "stop");
  // With a delay of 0 the timer is left untouched, for start and stop alike.
  if (buf.autoStandbyMs == 0) return 0;
  kzr_timer_t* t = buf.timer;
  if (!start) {
    kzr_timer_stop(t);
    return 0;
  }
  // The delay is split for the timer: 2500 ms becomes 2 s and 500000000 ns.
  t->expiry_sec = buf.autoStandbyMs / 1000;
  t->expiry_nsec = (buf.autoStandbyMs % 1000) * 1000000u;
  t->cb = auto_standby_cb;
  t->arg = &buf;
  int rc = kzr_timer_start(t);
  if (rc != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to start auto standby timer(%uS, %unS), rc=%d",
                t->expiry_sec, t->expiry_nsec, rc);
  return rc;
}

// The LEDs are flushed even when the timer could not be armed; either failing fails the change.
[[nodiscard]] int standby_locked(uint8_t on) {
  int timer;
  // Entering standby stops the timer; leaving it arms the timer, so standby returns after the
  // delay.
  if (buf.powerSavingEnabled) {
    buf.standby = on;
    if (!on) buf.led_in_power_saving = 0;
    timer = auto_standby_locked(on ? 0 : 1);
  } else {
    // With power saving disabled, standby is refused whatever was asked, and the LEDs go back to
    // the full bitmap.
    buf.standby = 0;
    buf.led_in_power_saving = 0;
    timer = auto_standby_locked(0);
  }
  int leds = flush_locked(false);
  return timer != 0 ? timer : leds;
}

[[nodiscard]] int auto_standby_cb(void*) {
  std::lock_guard<std::mutex> lock(buffer_lock);
  return standby_locked(1);
}

template <typename T>
void store(T* field, T value) {
  std::lock_guard<std::mutex> lock(buffer_lock);
  *field = value;
}

// Takes a pointer, not a value, so that the read itself happens under the lock.
template <typename T>
T load(const T* field) {
  std::lock_guard<std::mutex> lock(buffer_lock);
  return *field;
}

}  // namespace

int kzr_led_buffer_update(uint32_t value, uint32_t mask) {
  std::lock_guard<std::mutex> lock(buffer_lock);
  return update_locked(value, mask, false);
}

int kzr_led_buffer_update_6S(uint32_t value, uint32_t mask) {
  std::lock_guard<std::mutex> lock(buffer_lock);
  return update_locked(value, mask, true);
}

int kzr_led_buffer_flush() {
  std::lock_guard<std::mutex> lock(buffer_lock);
  return flush_locked(false);
}

int kzr_led_buffer_flush_6S() {
  std::lock_guard<std::mutex> lock(buffer_lock);
  return flush_locked(true);
}

// Leaves ledBuf unchanged, so the next flush that writes replaces this bitmap.
int kzr_led_buffer_set_stub(uint32_t bitmap) {
  std::lock_guard<std::mutex> lock(buffer_lock);
  return set_stub_locked(bitmap);
}

int kzr_led_buffer_set_test_mode(uint8_t on) {
  std::lock_guard<std::mutex> lock(buffer_lock);
  // Repeating the current mode must not blank what a running test has set.
  if (on == buf.testMode) return 0;
  buf.testMode = on;
  return on ? set_stub_locked(0) : flush_locked(false);
}

int kzr_led_buffer_set_standby(uint8_t on) {
  std::lock_guard<std::mutex> lock(buffer_lock);
  return standby_locked(on);
}

int kzr_led_buffer_set_auto_standby(uint8_t start) {
  std::lock_guard<std::mutex> lock(buffer_lock);
  return auto_standby_locked(start);
}

void kzr_led_buffer_set_standby_mask(uint32_t value, uint32_t mask) {
  std::lock_guard<std::mutex> lock(buffer_lock);
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "set=0x%x, mask=0x%x, old=0x%x", value, mask, buf.standbyMask);
  buf.standbyMask = (value & mask) | (buf.standbyMask & ~mask);
}

void kzr_led_buffer_clear_standby_mask(uint32_t mask) {
  std::lock_guard<std::mutex> lock(buffer_lock);
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "mask=0x%x, old=0x%x", mask, buf.standbyMask);
  buf.standbyMask &= ~mask;
}

int kzr_led_buffer_set_power_saving_enable(uint8_t enabled) {
  std::lock_guard<std::mutex> lock(buffer_lock);
  buf.powerSavingEnabled = enabled;
  // Applies the new setting at once: disabling ends standby, and enabling outside standby arms the
  // timer.
  return standby_locked(buf.standby);
}

void kzr_led_buffer_set_auto_standby_ms(uint32_t ms) { store(&buf.autoStandbyMs, ms); }
uint8_t kzr_led_buffer_get_standby() { return load(&buf.standby); }
uint8_t kzr_led_buffer_get_power_saving() { return load(&buf.led_in_power_saving); }
void kzr_led_buffer_set_power_saving(uint8_t on) { store(&buf.led_in_power_saving, on); }
void kzr_led_buffer_set_poweroff(uint8_t on) { store(&buf.poweroff, on); }
void kzr_led_buffer_set_wifi_on(uint8_t on) { store(&buf.wifiOn, on); }
uint8_t kzr_led_buffer_get_wifi_on() { return load(&buf.wifiOn); }
void kzr_led_buffer_set_charging(uint8_t on) { store(&buf.charging, on); }
uint8_t kzr_led_buffer_get_charging() { return load(&buf.charging); }
uint32_t kzr_led_buffer_get() { return load(&buf.ledBuf); }

void kzr_led_buffer_save() {
  std::lock_guard<std::mutex> lock(buffer_lock);
  buf.ledBufSaved = buf.ledBuf;
}

// Changes the buffer only; the LEDs follow at the next flush. There is one saved copy, 0 until the
// first save.
void kzr_led_buffer_restore() {
  std::lock_guard<std::mutex> lock(buffer_lock);
  buf.ledBuf = buf.ledBufSaved;
}
