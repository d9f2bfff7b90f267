// The input listener (module 19): key and sensor records of the input devices, forwarded as
// {19, 0} to the one module that handles their code.
#pragma once

#include <cstddef>
#include <cstdint>

// An input event as the device's 32-bit kernel delivers it: 16 bytes, little-endian. A 64-bit
// PC's own input_event (24 bytes) is never used; records are decoded field by field.
struct kzr_input_event {
  int32_t sec;
  int32_t usec;
  uint16_t type;  // 0 synchronisation marker, 1 key, 3 absolute axis
  uint16_t code;
  int32_t value;  // keys: 1 pressed, 0 released, 2 repeated
};
static_assert(sizeof(kzr_input_event) == 16);
constexpr size_t KZR_INPUT_EVENT_SIZE = 16;

enum kzr_input_ind : int32_t { KZR_INPUT_EVENT_IND = 0 };

// Decodes and encodes the device's 16-byte record.
kzr_input_event kzr_input_event_decode(const uint8_t bytes[KZR_INPUT_EVENT_SIZE]);
void kzr_input_event_encode(const kzr_input_event& ev, uint8_t bytes[KZR_INPUT_EVENT_SIZE]);

[[nodiscard]] int kzr_oem_input_listen_init();
// The device loop: opens the three devices and forwards their records until select fails.
// Returns -1 at once when none of them can be opened.
[[nodiscard]] int kzr_input_listen_devices();
// Forwards one record to the module its code belongs to; 0 also for a code that is dropped.
void kzr_input_parse_event_and_push(const kzr_input_event* ev);
