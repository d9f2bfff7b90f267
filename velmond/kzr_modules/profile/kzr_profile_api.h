// What the connection-profile module offers the rest of the daemon: the profile record, the
// current-profile indication and start-up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kzr_common/kzr_oem_module.h"

// Where a profile comes from; the record's `type`.
enum kzr_profile_type : int32_t {
  E_KZR_PROFILE_TYPE_MATCH = 0,    // carrier-matched preset file
  E_KZR_PROFILE_TYPE_USER = 1,     // user-defined
  E_KZR_PROFILE_TYPE_CUST = 2,     // customer preset file
  E_KZR_PROFILE_TYPE_DYNAMIC = 3,  // in memory only, no file
};

// One APN profile as the profile module keeps it and as the data profile client writes it into,
// and reads it from, the modem. Texts are NUL-terminated; an empty text means the value is not
// set. It is also the payload of the current-profile indication, so its 840-byte layout is fixed.
struct kzr_profile_info {
  int32_t type;
  int32_t id;  // the modem profile index
  char name[128];
  char apn[128];
  char dial[128];
  char user[128];
  char psw[128];
  int32_t protocol;  // authentication: 0 none, 1 PAP, 2 CHAP, 3 PAP or CHAP; -1 unset
  int32_t ip;        // 0 IPv4, 2 IPv6, 3 IPv4 and IPv6; -1 unset
  int32_t v4_mode;   // 0 or 1; -1 unset
  int32_t v6_mode;   // 0 or 1; -1 unset
  char addr[16];     // dotted IPv4 text
  char pri_v4_dns[16];
  char sec_v4_dns[16];
  char pri_v6_dns[64];
  char sec_v6_dns[64];
};
static_assert(sizeof(kzr_profile_info) == 840);

// Indications the module publishes.
enum kzr_profile_ind : int32_t {
  KZR_PROFILE_SET_IND = 0,      // payload kzr_profile_info: the current profile, or the end of a
                                // rotation (name KZR_PROFILE_CIRCLE_END, every other field 0)
  KZR_PROFILE_IP_TYPE_IND = 1,  // payload int32_t IP type
  KZR_PROFILE_IND_COUNT
};

constexpr const char* KZR_PROFILE_CIRCLE_END = "kzr_circle_end";

// Whether a request names an IP type (the profile step beside a connect-mode step checks it).
[[nodiscard]] bool kzr_profile_ip_type_named(cmd_data* req);

// Start-up: publisher list, then the module's thread.
[[nodiscard]] int kzr_profile_thread_early_init();
[[nodiscard]] int kzr_profile_thread_init();
// The module's record, for the tables' invariant tests.
const kzr_oem_module* kzr_profile_module_record();

// True for the text of a user profile file the profile writer could have written: one
// "key:value" line per set field, texts shorter than their field and without control characters,
// numbers in the range written.
[[nodiscard]] bool kzr_profile_text_valid(std::string_view text);
// 0 when the host folder holds what the user profile folder may: at most the user-defined maximum
// of profile files each passing kzr_profile_text_valid, and the IMSI file; no other kind. Else -1.
[[nodiscard]] int kzr_profile_user_folder_check(const std::string& host_dir);
