// The profile list: every connection profile the device can use now, one entry per profile in a
// ring in the order of adding, each naming its file in its type's directory and carrying an id
// (1 and up) and the default, current and rotation-start flag bits. The list is never stored: it
// is rebuilt from the profile directories for the inserted SIM. Everything here runs on the
// profile module's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kzr_modules/profile/kzr_profile_api.h"

// Bit positions in kzr_profile_object::profile_id_flag; each bit is held by at most one entry.
enum kzr_profile_flag_bit : int32_t {
  E_KZR_PROFILE_FLAG_DEFAULT = 0,
  E_KZR_PROFILE_FLAG_CURRENT = 1,
  E_KZR_PROFILE_FLAG_CIRCLE = 2,  // the profile at which the present rotation began
};

constexpr int KZR_PROFILE_FILENAME_SIZE = 128;
constexpr int KZR_PROFILE_USER_MAX = 15;  // user-defined profiles the list holds at most
constexpr const char* KZR_PROFILE_DIR = "/kzr-resource/resource/profile";
constexpr const char* KZR_PROFILE_DYNAMIC_FILENAME = "NULL";
// The SIM's IMSI, kept among the user-defined profiles' files.
constexpr const char* KZR_PROFILE_IMSI_FILENAME = "imsi";

struct kzr_profile_object {
  kzr_profile_object* next;
  kzr_profile_object* prev;
  int32_t profile_id;
  int32_t profile_type;      // kzr_profile_type
  uint32_t profile_id_flag;  // kzr_profile_flag_bit bits
  char profile_filename[KZR_PROFILE_FILENAME_SIZE];
};

// Zeroed records, or NULL when memory is short; kzr_free_profile_info accepts NULL.
kzr_profile_info* kzr_malloc_profile_info(int32_t count);
void kzr_free_profile_info(kzr_profile_info* profile);
struct kzr_profile_info_deleter {
  void operator()(kzr_profile_info* p) const { kzr_free_profile_info(p); }
};
using kzr_profile_info_ptr = std::unique_ptr<kzr_profile_info, kzr_profile_info_deleter>;

// Lookups: 0 (or NULL) when nothing matches or the list is empty.
kzr_profile_object* kzr_profile_list_get_profile_object(int32_t id);
[[nodiscard]] int32_t kzr_profile_list_get_profile_id(const char* filename);
// The first entry whose profile holds that name; the dynamic profile is compared in memory and an
// unreadable file is passed over. -1 only when no scratch record can be had.
[[nodiscard]] int32_t kzr_profile_list_get_profile_id_by_profile_name(const char* name);
// The dynamic profile's entry; 0 when the list has none.
[[nodiscard]] int32_t kzr_profile_list_get_dynamic_profile_id();
[[nodiscard]] int32_t kzr_profile_list_get_profile_id_by_flag(int32_t bit);
[[nodiscard]] int32_t kzr_profile_list_get_default_profile_id();
[[nodiscard]] int32_t kzr_profile_list_get_current_profile_id();
[[nodiscard]] int32_t kzr_profile_list_get_circle_profile_id();
// The id after that one's entry, the first entry's after the last.
[[nodiscard]] int32_t kzr_profile_list_get_next_profile_id(int32_t id);
// Stores up to capacity ids in list order: how many, or -1 for no array or a capacity below 1.
[[nodiscard]] int kzr_profile_list_get_profile_ids(int32_t* ids, int32_t capacity);
[[nodiscard]] int kzr_profile_list_user_defined_profile_is_full();
// The id the next add gives: the last entry's plus 1, or 1.
[[nodiscard]] int32_t kzr_profile_list_get_new_profile_id();
// The directory of types 0 to 2; NULL for any other type.
const char* kzr_profile_list_get_profile_dir(int32_t type);

// Appends an entry for the file with the record's type and a new id. 0, or -1 (nothing added)
// for a name longer than 127 characters, which the entry could not hold whole.
[[nodiscard]] int kzr_profile_list_add(const char* filename, const kzr_profile_info* profile);
// Gives the bit to the entry with that id and takes it from the entry that held it. 0, or -1
// when no entry has the id.
[[nodiscard]] int kzr_profile_list_set_profile_id_flag(int32_t id, int32_t bit);
[[nodiscard]] int kzr_profile_list_set_default_profile_id(int32_t id);
[[nodiscard]] int kzr_profile_list_set_current_profile_id(int32_t id);
[[nodiscard]] int kzr_profile_list_set_circle_profile_id(int32_t id);
// Removes the entry's file, then the entry; an entry whose file stays is kept. 0 or -1.
[[nodiscard]] int kzr_profile_list_delete_profile(kzr_profile_object* entry);
// Unlinks and frees every entry.
void kzr_profile_list_free_all();
// The entries as they are (ids, types, flag bits, file names), and their put-back over whatever
// the list holds then, for an act that fails after changing the list. Put back: 0, or -1 when
// memory is short (the entries up to that one are back).
std::vector<kzr_profile_object> kzr_profile_list_save();
[[nodiscard]] int kzr_profile_list_put_back(const std::vector<kzr_profile_object>& saved);

// Reads the file of that name in the type's directory; the record's type and id are the file's.
[[nodiscard]] int kzr_profile_list_get_profile_by_filename(const char* filename, int32_t type,
                                                           kzr_profile_info* profile);
// The entry's profile (the dynamic record for the dynamic entry) with the entry's type and id.
[[nodiscard]] int kzr_profile_list_get_profile(const kzr_profile_object* entry,
                                               kzr_profile_info* profile);
// Writes the record into the entry's file; -1 for the dynamic profile, which has none.
[[nodiscard]] int kzr_profile_list_set_profile(const kzr_profile_object* entry,
                                               const kzr_profile_info* profile);
// Creates the profile directories that are missing: the result of the last creation tried.
[[nodiscard]] int kzr_profile_list_profile_dir_init();

// List building from the SIM data kept by the module (kzr_profile_data.h).
// Adds the profiles of the type's directory whose names the patterns form from the key (a PLMN or
// leading IMSI digits) and the qualifier (SPN or GID; a placeholder when empty). 0/-1.
[[nodiscard]] int kzr_profile_list_add_profile_by_name(const char* key, const char* qualifier,
                                                       int32_t type);
// The PLMN search, then the IMSI search, in the match (0) or cust (2) directory.
[[nodiscard]] int kzr_profile_list_add_profile(int32_t type);
// Adds the readable profiles of the create directory.
[[nodiscard]] int kzr_profile_list_add_user_profile();
// Cust, then match, then user-defined profiles. 0.
void kzr_profile_list_load();
// Empties the list, then loads. 0.
void kzr_profile_list_rebuild();
// Empties the list, adds the network-specific profiles "<key>_<qualifier>_rplmn_<number>" and
// their numbered variants, then loads (an allocation failure leaves the list as it was).
void kzr_profile_list_add_profile_all(const char* key, const char* qualifier, int32_t type,
                                      int32_t number);
// Resets the dynamic record and appends its entry unless the list has one. 0, or -1.
[[nodiscard]] int kzr_profile_list_add_dynamic_profile();
