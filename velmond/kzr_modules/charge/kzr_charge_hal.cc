// The charge module's way to the "charge" hardware module: opened once and kept, one reader per
// value of the charge record.
#include <cstdio>

#include "kzr_modules/charge/kzr_charge.h"

namespace {

// Maps a field index of the charge record to an operation and a supply name of the hardware
// module, and forwards the event callback and the configuration to the same device. Every entry
// point gets the device through kzr_charge_hal_get_device, which opens it on first use; a failed
// open reaches the callers as -1.
kzr_charge_hal_device* kept_device;

// Which operation and supply give each field of kzr_charge_info.
struct field_source {
  charge_hw_get_fn kzr_charge_hal_device::*op;
  const char* supply;
};
// The position is the field index, in the order of kzr_charge_info: entry 8 is usb_current, entry
// 10 ac_current. The USB and AC rows share their operations and differ in the supply name.
constexpr field_source kFields[] = {
    {&kzr_charge_hal_device::get_status, "battery"},
    {&kzr_charge_hal_device::get_present, "battery"},
    {&kzr_charge_hal_device::get_current, "battery"},
    {&kzr_charge_hal_device::get_voltage, "battery"},
    {&kzr_charge_hal_device::get_capacity, "battery"},
    {&kzr_charge_hal_device::get_temp, "battery"},
    {&kzr_charge_hal_device::get_health, "battery"},
    {&kzr_charge_hal_device::get_online, "usb"},
    {&kzr_charge_hal_device::get_input_current, "usb"},
    {&kzr_charge_hal_device::get_online, "ac"},
    {&kzr_charge_hal_device::get_input_current, "ac"},
};

}  // namespace

// The two texts go to standard output, not the log.
kzr_charge_hal_device* kzr_charge_hal_get_device() {
  // Only a successful open is kept, so after a failure the next call tries again.
  if (kept_device) return kept_device;
  const hw_module_t* module = nullptr;
  if (hw_get_module(CHARGE_HARDWARE_MODULE_ID, &module) < 0 || !module) {
    printf("Charge JNI: Get Stub operations failed.\n");
    fflush(stdout);
    return nullptr;
  }
  hw_device_t* device = nullptr;
  if (module->methods->open(module, CHARGE_HARDWARE_MODULE_ID, &device) < 0 || !device) {
    printf("Charge JNI: hardware open operations failed.\n");
    fflush(stdout);
    return nullptr;
  }
  kept_device = reinterpret_cast<kzr_charge_hal_device*>(device);
  return kept_device;
}

int kzr_charge_hal_open() { return kzr_charge_hal_get_device() ? 0 : -1; }

int kzr_charge_hal_read(int32_t field, int* out) {
  if (field < 0 || field >= static_cast<int32_t>(sizeof kFields / sizeof kFields[0])) return -1;
  kzr_charge_hal_device* dev = kzr_charge_hal_get_device();
  if (!dev) return -1;
  charge_hw_get_fn op = dev->*kFields[field].op;
  // An operation the device does not provide counts as a failed read, which makes the record keep
  // its old value.
  return op ? op(dev, kFields[field].supply, out) : -1;
}

int kzr_charge_hal_register_event_handler(charge_hw_event_cb cb) {
  kzr_charge_hal_device* dev = kzr_charge_hal_get_device();
  return dev && dev->set_event_callback ? dev->set_event_callback(dev, cb, nullptr) : -1;
}

int kzr_charge_hal_set_config() {
  kzr_charge_hal_device* dev = kzr_charge_hal_get_device();
  return dev && dev->set_config ? dev->set_config(dev, kzr_charge_cfg_get()) : -1;
}
