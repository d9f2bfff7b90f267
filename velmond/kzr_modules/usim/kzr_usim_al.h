// The SIM adapter: turns what the modem's SIM card service reports into the SIM module's card
// record (card state, application type, PIN state, decoded SIM files) and carries card events
// and PIN requests between them.
#pragma once

#include <cstdint>

#include "kzr_result.h"
#include "uim_v01.h"

struct card_info {
  int32_t card_slot;   // always 0: one slot
  int32_t card_type;   // application type: 0 unknown, 1 SIM, 2 USIM, 3 RUIM, 4 CSIM, 5 ISIM
  int32_t card_state;  // 0 no usable card, 2 PIN, 3 PUK, 5 PIN blocked for good, 6 illegal, 7 ready
};
static_assert(sizeof(card_info) == 12);

struct pinlock_info {
  int32_t pinlock_state;  // PIN1 state: 0 unknown, 1 not verified, 2 verified, 3 off, 4/5 blocked
  int32_t pinunlock_remain_times;
  int32_t pukunlock_remain_times;
};

struct sim_info {
  char plmn[16];
  char imsi[32];
  char iccid[32];
  char msisdn[128];
  char spn[64];
  uint8_t ad[64];
  uint8_t ust[16];  // length, then up to 15 bytes
  char language[16];
  char gid1[8];
  char gid2[8];
  char pnn[64];
};

struct usim_data {
  struct card_info card_info;
  struct sim_info sim_info;
  struct pinlock_info pinlock_info;
};

enum {
  E_KZR_USIM_SIMINFO_ICCID = 1,
  E_KZR_USIM_SIMINFO_IMSI = 2,
  E_KZR_USIM_SIMINFO_MSISDN = 3,
  E_KZR_USIM_SIMINFO_SPN = 4,
  E_KZR_USIM_SIMINFO_LI = 5,
  E_KZR_USIM_SIMINFO_AD = 6,
  E_KZR_USIM_SIMINFO_UST = 7,
  E_KZR_USIM_SIMINFO_GID1 = 8,
  E_KZR_USIM_SIMINFO_GID2 = 9,
  E_KZR_USIM_SIMINFO_PNN = 10,
  E_KZR_USIM_SIMINFO_ALL = 11,
};

// Diagnostic card status codes.
enum {
  KZR_USIM_DIAG_NO_SIM = 0,
  KZR_USIM_DIAG_INVALID = 1,
  KZR_USIM_DIAG_PIN = 2,
  KZR_USIM_DIAG_PUK = 3,
  KZR_USIM_DIAG_READY = 4
};

constexpr int32_t KZR_USIM_AL_EVENT_CARD_STATUS = 1;

typedef void (*kzr_usim_al_event_cb)(int32_t event, void* data, int32_t len, uintptr_t user_data);

// The ICCID language and country lists: entry i of each pairs up.
constexpr int KZR_USIM_CODE_SLOTS = 10;
constexpr int KZR_USIM_CODE_LEN = 7;  // at most 6 characters and a terminator
struct kzr_usim_al_iccid_lists_t {
  char language_text[100];
  char language[KZR_USIM_CODE_SLOTS][KZR_USIM_CODE_LEN];
  int32_t language_count;
  char country_text[100];
  char country[KZR_USIM_CODE_SLOTS][KZR_USIM_CODE_LEN];
  int32_t country_count;
};
extern kzr_usim_al_iccid_lists_t kzr_usim_al_iccid_lists;

// File identifier handed to the record read.
typedef uim_file_id_type_v01 kzr_usim_file_id;

// Card status decoding.
[[nodiscard]] int kzr_usim_al_decode_card_info(const uim_card_status_type_v01* status,
                                               card_info* out);
[[nodiscard]] int kzr_usim_al_decode_pinlock_info(const uim_card_status_type_v01* status,
                                                  pinlock_info* out);
[[nodiscard]] int kzr_usim_al_decode_usim_diag_status(const uim_card_status_type_v01* status,
                                                      int32_t* out);
[[nodiscard]] int kzr_usim_al_get_card_info(card_info* info, pinlock_info* pin,
                                            int32_t* usim_diag_status);
[[nodiscard]] int kzr_usim_al_get_card_status(card_info* info);
[[nodiscard]] int kzr_usim_al_get_pinlock_info(pinlock_info* pin);

// SIM files.
[[nodiscard]] int kzr_usim_al_get_card_siminfo(sim_info* info, int32_t siminfo_type,
                                               int32_t card_type);
[[nodiscard]] int kzr_usim_al_package_file_id(int32_t siminfo_type, int32_t card_type,
                                              kzr_usim_file_id* out);
[[nodiscard]] int kzr_usim_al_decode_siminfo(const uint8_t* content, int32_t length, sim_info* info,
                                             int32_t siminfo_type);
[[nodiscard]] int kzr_usim_al_get_plmn_from_imsi(sim_info* info);
// Clears the file fields, for a card that is gone or was exchanged.
void kzr_usim_al_clear_siminfo(sim_info* info);
[[nodiscard]] int kzr_usim_split_sim_code(const char* text, char entries[][KZR_USIM_CODE_LEN],
                                          int32_t slots, int32_t* count);
// The octets the septets took.
KZR_VALUE int wms_ts_unpack_gw_7_bit_chars(const uint8_t* packed, int32_t septets, uint8_t* out);
char kzr_usim_al_nibble_to_char(uint32_t value);

// Start-up, card events and PIN requests.
[[nodiscard]] int kzr_usim_al_init();
[[nodiscard]] int kzr_usim_al_exit();
[[nodiscard]] int kzr_usim_al_event_register(kzr_usim_al_event_cb cb, uintptr_t user_data);
[[nodiscard]] int kzr_usim_al_event_unregister(kzr_usim_al_event_cb cb);
void kzr_usim_al_msg_cb(int32_t msg_id, void* ind, int32_t len);
[[nodiscard]] int kzr_usim_al_set_pin_protection(int32_t action, const char* pin,
                                                 pinlock_info* out);
[[nodiscard]] int kzr_usim_al_verify_pin(const char* pin);
[[nodiscard]] int kzr_usim_al_change_pin(const char* new_pin, const char* old_pin);
[[nodiscard]] int kzr_usim_al_unblock_pin(const char* new_pin, const char* puk, pinlock_info* out);
