// The factory diagnostics dispatcher: a diag request names its module in its first byte and is
// handed to the test handler that module registered in the module table.
#pragma once

#include <cstddef>
#include <cstdint>

// The head of every diag request and answer.
struct kzr_diag_req_hdr {
  uint8_t module_id;  // 0 to 12
  uint8_t msg_id;
};
static_assert(sizeof(kzr_diag_req_hdr) == 2);

constexpr uint8_t KZR_DIAG_MODULE_MAX = 12;
constexpr uint8_t KZR_DIAG_ANSWER_MAX = 64;

enum kzr_diag_module_id : uint8_t {
  KZR_DIAG_MODULE_USIM = 0,
  KZR_DIAG_MODULE_KEY = 1,
  KZR_DIAG_MODULE_CHG = 2,
  KZR_DIAG_MODULE_WIFI = 4,
  KZR_DIAG_MODULE_VERSION = 5,
  KZR_DIAG_MODULE_USB = 6,
  KZR_DIAG_MODULE_SD = 7,
  KZR_DIAG_MODULE_BACKUP_RESTORE = 8,
  KZR_DIAG_MODULE_NETWORK = 9,
  KZR_DIAG_MODULE_LED = 10,
  KZR_DIAG_MODULE_FASTBOOT = 11,
  KZR_DIAG_MODULE_MISC = 12,
};

// A module's test handler: reads the request, writes at most 64 bytes of answer (none into a NULL
// area) and its length, 0 when it has nothing to say.
typedef void (*kzr_diag_func)(const uint8_t* req, uint8_t* resp, uint8_t* resp_len);

// A module's registration, kept by the module for the life of the process: the table stores its
// address.
struct kzr_diag_module_tbl {
  uint8_t module_id;
  kzr_diag_func func_ptr;
};

// Enters the record at its module id; a bad record, a bad id or a taken slot is logged and
// changes nothing.
void kzr_diag_module_tbl_reg(kzr_diag_module_tbl* tbl_ptr);
// 0 when a handler was called (whatever it answered), 1 when none could be.
[[nodiscard]] int kzr_diag_process(const uint8_t* req, uint8_t* resp, uint8_t* resp_len);
// Registers every module's handler. The daemon's start-up does not call it, so the shipped
// service answers every diag request with result 1; calling it before the service serves makes
// every test available.
void kzr_diag_init();

// The registrations, each putting its module's handler in the table.
[[nodiscard]] int kzr_oem_diag_usim_init();
[[nodiscard]] int kzr_oem_diag_version_init();
[[nodiscard]] int kzr_oem_diag_wifi_init();  // only when Wi-Fi is supported
[[nodiscard]] int kzr_oem_diag_sd_init();
[[nodiscard]] int kzr_oem_diag_usb_init();
[[nodiscard]] int kzr_oem_diag_led_init();
[[nodiscard]] int kzr_oem_diag_key_init();
[[nodiscard]] int kzr_oem_diag_chg_init();
[[nodiscard]] int kzr_oem_diag_misc_init();
[[nodiscard]] int kzr_oem_diag_fastboot_init();
[[nodiscard]] int kzr_oem_diag_network_init();
[[nodiscard]] int kzr_oem_diag_backup_restore_init();

// The test handlers.
// Sensor (12): reads the proximity sensor's state files, switches the sensor chip.
void kzr_diag_misc_process(const uint8_t* req, uint8_t* resp, uint8_t* resp_len);
// Network (9): the connect modes, the registration status.
void diag_network_module_handle(const uint8_t* req, uint8_t* resp, uint8_t* resp_len);
// Bootloader (11): restarts the device into its bootloader.
void kzr_diag_fastboot_func(const uint8_t* req, uint8_t* resp, uint8_t* resp_len);
// Wi-Fi (4): SSIDs, addresses, security, switch, stations, band mode and the chip's radio test.
void diag_wifi_process(const uint8_t* req, uint8_t* resp, uint8_t* resp_len);
// 1 when the Wi-Fi chip is in its factory mode, which also puts the handler in test mode.
[[nodiscard]] int diag_wifi_get_mp_status();
// Versions (5): one line of the version file by key; the text cut to fit the answer area.
void get_version(const uint8_t* req, uint8_t* resp, uint8_t* resp_len);
// The greatest release field of the versions 0 to 12, starting from index (index_size bytes),
// left in index and appended to text (text_size bytes). Nothing calls it.
void creat_and_get_external_ver_index(char* text, size_t text_size, char* index, size_t index_size);
// SD card (7): writes "test successful" to the card and reads it back.
void diag_sd_test(const uint8_t* req, uint8_t* resp, uint8_t* resp_len);
// Mode 0 writes the first 15 bytes of buffer to the card's test file, mode 1 reads them back. 0
// when the file could be opened, else -1.
[[nodiscard]] int kzr_sd_test(char* buffer, int mode);
// USB (6): the factory mode switched or read, the gadget's product and vendor ids.
void diag_usb_test(const uint8_t* req, uint8_t* resp, uint8_t* resp_len);
// Keys (1): start and stop the key test mode, read the pressed-key bits, power off 3 s later.
void kzr_diag_key_func(const uint8_t* req, uint8_t* resp, uint8_t* resp_len);
// Charger (2): charging state and voltage; charging and high-voltage charging switched.
void get_charge(const uint8_t* req, uint8_t* resp, uint8_t* resp_len);
// Write the value into the charger driver's parameter file; always 0.
[[nodiscard]] int set_disable_charging(int value);
[[nodiscard]] int set_high_voltage(int value);
// LEDs (10): the test takes the LEDs from the LED module and lights the ones of a bitmap.
void kzr_diag_led_func(const uint8_t* req, uint8_t* resp, uint8_t* resp_len);
// Backup (8): a settings backup and the markers that restore it at the next start.
void qmi_restore_backup_handle(const uint8_t* req, uint8_t* resp, uint8_t* resp_len);
