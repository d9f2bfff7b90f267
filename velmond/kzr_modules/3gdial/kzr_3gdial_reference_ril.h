// The modem card layer: power, the search for the card's USB serial ports, the AT channel on its
// AT port and the SIM check (kzr_3gdial_reference_ril.cc), and the switching and data-call entry
// points over the pppd manager (kzr_3gdial_ril_call.cc). Everything runs on the module's thread
// (the start-up test once on the start-up thread); the channel's callbacks on its threads.
#pragma once

#include <cstdint>

enum kzr_ecard_state : uint32_t {
  ECARD_STATE_NONE = 0,           // nothing tried yet
  ECARD_STATE_UNAVAILABLE = 1,    // no card, port not opened, channel closed or timed out
  ECARD_STATE_PORT_OPEN = 2,      // the AT channel runs on the AT port
  ECARD_STATE_SIM_NOT_READY = 3,  // "AT+CPIN?" answered other than READY
  ECARD_STATE_SIM_READY = 4,
};

constexpr int KZR_TTY_SLOTS = 3;
constexpr int KZR_TTY_NAME_SIZE = 10;  // at most 9 characters
typedef char kzr_tty_names[KZR_TTY_SLOTS][KZR_TTY_NAME_SIZE];

constexpr const char* KZR_ECARD_POWER_FILE = "/sys/devices/platform/ecard_power_control.0/state";

uint32_t get_ecard_state();
void set_ecard_state(uint32_t state);
// The power file's values depend on it: 0 writes 10 and 9 whatever the card's state.
extern int32_t g_ecard_off_mode;

// way 1 on, 0 off; the card's state as it is now.
void power_ecard(int way);
// The same judged by the state the card had before its channel was closed.
void power_ecard_in_state(int way, uint32_t state);
// 0 when a known card was found; its port names are in the slots.
[[nodiscard]] int get_ttyUSB(kzr_tty_names names);
// Fallback: the names "ls /dev/ttyUSB*" lists. 0 when three were read.
[[nodiscard]] int cmd_get_ttyUSB(kzr_tty_names names);
void setup_at_tty(int fd);
// Finds the ports and opens the AT channel: 0, or -1 when the AT port does not open.
[[nodiscard]] int kzr_3gdial_ril_init_phase1();
// "ATE0", "AT+GMR", then waits for the SIM: 0 when it is ready.
[[nodiscard]] int kzr_3gdial_ril_init_phase2();
void init_at_commands();
[[nodiscard]] int get_sim_card_state();
const char* kzr_3gdial_at_port_path();
const char* kzr_3gdial_data_port_path();

void onUnsolicited(const char* line, const char* pdu_line);
void onATTimeout();
void onATReaderClosed();

// Card switching and data call.
[[nodiscard]] int kzr_3gdial_ril_ecard_on();
[[nodiscard]] int kzr_3gdial_ril_setup_data_call();
[[nodiscard]] int kzr_3gdial_ril_deactivate_data_call();
[[nodiscard]] int kzr_3gdial_ril_ecard_off(uint32_t mode);
