// The input listener: one thread blocked on the input devices, forwarding each record by its code.
#include <errno.h>
#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <cstring>

#include "input_dev/kzr_input.h"
#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_module.h"
#include "kzr_root.h"

namespace {

struct input_device {
  const char* path;
  int fd;
};

struct input_route {
  uint16_t code;
  int32_t module_id;
};

// Fixed codes: the key module's settings decide which of these is which key, not what passes.
constexpr input_route kRoutes[] = {
    {116, MODULE_KEY},  // power key
    {529, MODULE_KEY},  // WPS key
    {211, MODULE_KEY},  // a key only when the key settings name it
    {40, MODULE_MISC},  // proximity sensor
};

[[nodiscard]] int32_t route_of(uint16_t code) {
  for (const auto& r : kRoutes) {
    if (r.code == code) return r.module_id;
  }
  return -1;
}

void log_unforwarded(const kzr_input_event& ev) {
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error occur! key_event type=%d, code=%d, value=%d", ev.type,
              ev.code, ev.value);
}

// The thread never serves its queue: it lives in the device loop. If no device can be opened
// the loop returns and the thread serves its (always empty) queue instead.
[[nodiscard]] int listen_before_loop(kzr_oem_module*) {
  // The loop only ends when no input device is left; the keys are then dead, and that is said.
  if (kzr_input_listen_devices() != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "no input device can be read, key presses are not seen\n");
  return 0;
}

kzr_oem_module input_listen_module = {
    .name = "MODULE_INPUT_LISTEN",
    .module_id = MODULE_INPUT_LISTEN,
    .before_loop = listen_before_loop,
};

}  // namespace

kzr_input_event kzr_input_event_decode(const uint8_t b[KZR_INPUT_EVENT_SIZE]) {
  auto u16 = [&](int i) { return static_cast<uint16_t>(b[i] | b[i + 1] << 8); };
  auto u32 = [&](int i) {
    return static_cast<uint32_t>(b[i]) | static_cast<uint32_t>(b[i + 1]) << 8 |
           static_cast<uint32_t>(b[i + 2]) << 16 | static_cast<uint32_t>(b[i + 3]) << 24;
  };
  return {static_cast<int32_t>(u32(0)), static_cast<int32_t>(u32(4)), u16(8), u16(10),
          static_cast<int32_t>(u32(12))};
}

void kzr_input_event_encode(const kzr_input_event& ev, uint8_t b[KZR_INPUT_EVENT_SIZE]) {
  auto put = [&](int i, uint32_t v, int n) {
    for (int k = 0; k < n; k++) b[i + k] = static_cast<uint8_t>(v >> (8 * k));
  };
  put(0, static_cast<uint32_t>(ev.sec), 4);
  put(4, static_cast<uint32_t>(ev.usec), 4);
  put(8, ev.type, 2);
  put(10, ev.code, 2);
  put(12, static_cast<uint32_t>(ev.value), 4);
}

void kzr_input_parse_event_and_push(const kzr_input_event* ev) {
  int32_t dest = route_of(ev->code);
  if (dest < 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "input dev Invalid Data");
    return;
  }
  uint8_t bytes[KZR_INPUT_EVENT_SIZE];
  kzr_input_event_encode(*ev, bytes);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "input_ind.data_size: %zu", sizeof bytes);
  const ind_data ind = {MODULE_INPUT_LISTEN, KZR_INPUT_EVENT_IND, bytes, sizeof bytes};
  if (kzr_oem_ind_notify(&ind, dest) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "input device indication the event failed");
}

int kzr_input_listen_devices() {
  input_device devices[] = {
      {"/dev/input/event0", -1}, {"/dev/input/event1", -1}, {"/dev/input/input1", -1}};
  fd_set all;
  FD_ZERO(&all);
  int max_fd = -1;
  for (auto& d : devices) {
    // Read-write: a FIFO standing in for a device opens at once and never reports its end.
    d.fd = open(kzr_root_path(d.path).c_str(), O_RDWR | O_CLOEXEC);
    if (d.fd < 0 || d.fd >= FD_SETSIZE) {
      if (d.fd >= 0) close(d.fd);
      d.fd = -1;
      continue;
    }
    FD_SET(d.fd, &all);
    if (d.fd > max_fd) max_fd = d.fd;
  }
  if (max_fd < 0) return -1;
  for (;;) {
    fd_set ready = all;
    int n = select(max_fd + 1, &ready, nullptr, nullptr, nullptr);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (auto& d : devices) {
      if (d.fd < 0 || !FD_ISSET(d.fd, &ready)) continue;
      uint8_t bytes[KZR_INPUT_EVENT_SIZE];
      if (read(d.fd, bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes)) continue;
      kzr_input_event ev = kzr_input_event_decode(bytes);
      if (ev.type == 0)
        log_unforwarded(ev);
      else
        kzr_input_parse_event_and_push(&ev);
    }
  }
  for (auto& d : devices) {
    if (d.fd >= 0) close(d.fd);
  }
  return -1;
}

int kzr_oem_input_listen_init() { return kzr_oem_module_init(&input_listen_module); }
