// Default-profile selection: the user's saved default, else the profile whose file name best
// matches the SIM, else the dynamic profile; then it is made current. Also the IP type in force.
#include <cstring>
#include <string>
#include <string_view>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/profile/kzr_profile.h"

namespace {

// A new SIM of the carrier pair waits for the user's pre-paid or post-paid choice: a default is
// marked but nothing is made current.
[[nodiscard]] bool awaiting_carrier_choice() {
  return kzr_profile_data_get_carrier_singapore_custom() != 0 &&
         kzr_profile_data_get_carrier_singapore_flag() != 0;
}

[[nodiscard]] int make_default_current() {
  int32_t id = kzr_profile_list_get_default_profile_id();
  int rc = kzr_profile_interface_set_current_profile(id);
  if (rc != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                "Failed to set current profile with default profile id(%d), rc=%d", id, rc);
  else
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Set current profile with default profile id(%d)!", id);
  return rc;
}

// The second part of the SIM-matched name by rule: the SPN, or a GID when the rule names one.
std::string_view qualifier_for_rule(int32_t rule, const kzr_profile_usim_info* sim) {
  std::string_view spn = kzr_profile_usim_text(sim->spn);
  std::string_view gid1 = kzr_profile_usim_text(sim->gid1);
  std::string_view gid2 = kzr_profile_usim_text(sim->gid2);
  switch (rule) {
    case 2:
    case 3:
    case 6:
    case 7:
      return spn;
    // A SIM without the GID falls back to its SPN, so rules 8 and 9 can still give a two-part
    // name. With PLMN 00101, SPN Foo and no GID1, rule 8 starts the name as 00101_Foo.
    case 8:
      return gid1.empty() ? spn : gid1;
    case 9:
      return gid2.empty() ? spn : gid2;
    default:
      return {};
  }
}

// True for 1, 3, 5, 7, 8 and 9. Rules 8 and 9 both take the suffix, so the odd-even pairing holds
// only below 8. The caller has already limited the rule to 0 to 9.
[[nodiscard]] bool rule_takes_lte(int32_t rule) { return rule >= 8 || rule % 2 == 1; }

}  // namespace

int kzr_profile_data_update_ip_type() {
  int32_t type = kzr_profile_data_get_default_ip_type();
  // The cast turns a negative type into a huge number, so one comparison refuses both ends: -1
  // becomes 4294967295, which is above 3. The type then comes from the profile interface.
  if (static_cast<uint32_t>(type) > 3) type = kzr_profile_interface_get_ip_type();
  kzr_profile_data_set_ip_type(type);
  return 0;
}

// Drops the whole last part, not one character: 00101_Foo_LTE becomes 00101_Foo, then 00101, and
// the next call returns -1. The selection loop ends on that -1.
int kzr_profile_data_string_replace_last_char(char* filename) {
  if (!filename || !filename[0]) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Input parameter is invalid!");
    return -1;
  }
  char* last = strrchr(filename, '_');
  // A "_" in first place is refused too, since cutting there would leave an empty name. The text
  // stays as it was.
  if (!last || last == filename) return -1;
  *last = '\0';
  return 0;
}

int kzr_profile_data_get_usim_match_profile_filename(char* filename, int32_t size) {
  if (!filename || size < KZR_PROFILE_FILENAME_SIZE) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Input parameters are invalid, profile=%p, len=%d",
                static_cast<void*>(filename), size);
    return -1;
  }
  // Clearing comes before the checks that can still fail, so a failure leaves an empty name, which
  // the selection loop takes as nothing to try. It also supplies the terminator that the memcpy at
  // the end does not write.
  memset(filename, 0, static_cast<size_t>(size));
  int32_t rule = kzr_profile_data_get_default_cfg();
  if (rule < 0 || rule > 9) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "The default cfg(%d) is invalid!", rule);
    return -1;
  }
  const kzr_profile_usim_info* sim = kzr_profile_data_get_usim_info();
  std::string name;
  // Rules 4 to 7 start the name with the leading IMSI digits, the others with the PLMN. A match
  // length of 7 turns 001010123456789 into 0010101; a length beyond the IMSI takes all of it,
  // because substr clips.
  if (rule >= 4 && rule <= 7) {
    std::string_view imsi = kzr_profile_usim_text(sim->imsi);
    int32_t len = kzr_profile_data_get_imsi_match_len();
    if (imsi.empty() || len < 0 || len > KZR_PROFILE_FILENAME_SIZE - 2) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to get plmn or imsi!");
      return -1;
    }
    name = imsi.substr(0, static_cast<size_t>(len));
  } else {
    std::string_view plmn = kzr_profile_usim_text(sim->plmn);
    if (plmn.empty() || plmn.size() > KZR_PROFILE_FILENAME_SIZE - 2) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to get plmn or imsi!");
      return -1;
    }
    name = plmn;
  }
  std::string_view qualifier = qualifier_for_rule(rule, sim);
  if (!qualifier.empty()) {
    // The 1 is for the "_", and equality is refused because the terminator needs the last byte of
    // the buffer.
    if (name.size() + 1 + qualifier.size() >= KZR_PROFILE_FILENAME_SIZE) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to get spn!");
      return -1;
    }
    name.append("_").append(qualifier);
  }
  if (rule_takes_lte(rule) && kzr_profile_data_get_lte_suffix()) {
    if (name.size() + 4 >= KZR_PROFILE_FILENAME_SIZE) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to get rplmn!");
      return -1;
    }
    name.append("_").append(kzr_profile_data_get_lte_suffix());
  }
  if (name.empty()) return -1;
  memcpy(filename, name.data(), name.size());
  return 0;
}

int kzr_profile_data_setup_default_profile() {
  int rc = 0;
  bool marked = false;
  int32_t saved = kzr_profile_data_get_default_profile_id();
  if (saved != 0) {
    rc = kzr_profile_list_set_default_profile_id(saved);
    marked = rc == 0;
    if (!marked)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to set profile id(%d) as default profile, rc=%d",
                  saved, rc);
  }
  char name[KZR_PROFILE_FILENAME_SIZE] = {};
  if (!marked) {
    // A failure here is only logged: the name stays empty, the loop below is skipped and the
    // dynamic profile is used.
    rc = kzr_profile_data_get_usim_match_profile_filename(name, sizeof name);
    if (rc != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to get default profile filename, rc=%d", rc);
  }
  // The SIM-matched name, then the same cut back one "_" part at a time.
  while (!marked && name[0]) {
    // Id 0 means that the list has no profile of this file name, so it is never marked. For
    // 00101_Foo_LTE the tries are the full name, 00101_Foo and 00101, and the first that can be
    // marked wins.
    int32_t id = kzr_profile_list_get_profile_id(name);
    rc = id != 0 ? kzr_profile_list_set_default_profile_id(id) : -1;
    if (rc == 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Set profile(filename=%s, id=%d) as default profile!", name, id);
      marked = true;
      break;
    }
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to set default profile with profile_filename(%s), rc=%d",
                name, rc);
    if (kzr_profile_data_string_replace_last_char(name) != 0) break;
  }
  if (!marked) {
    // A failed add does not stop the attempt, as the dynamic profile's id is looked up either way;
    // rc then tells only whether the marking worked.
    rc = kzr_profile_list_add_dynamic_profile();
    if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to add dynamic profile, rc=%d", rc);
    int32_t id = kzr_profile_list_get_dynamic_profile_id();
    rc = kzr_profile_list_set_default_profile_id(id);
    if (rc != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to set default profile as profile id(%d), rc=%d", id,
                  rc);
    } else {
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Set profile(filename=%s, id=%d) as default profile!",
                  KZR_PROFILE_DYNAMIC_FILENAME, id);
    }
  }
  if (awaiting_carrier_choice()) return rc;
  return make_default_current();
}

int kzr_profile_data_setup_default_profile_rplmn(const char* filename) {
  // Only the exact file name counts here: there is no cutting back and no dynamic profile. A null
  // or unknown name gives id 0 and returns -1 before the default is touched.
  int32_t id = filename ? kzr_profile_list_get_profile_id(filename) : 0;
  if (id == 0 || kzr_profile_list_set_default_profile_id(id) != 0) return -1;
  if (awaiting_carrier_choice()) return 0;
  return make_default_current();
}

int kzr_profile_data_update_profile() {
  int rc = 0;
  if (kzr_profile_list_get_default_profile_id() == 0) {
    rc = kzr_profile_data_setup_default_profile();
    if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to setup default profile, rc=%d", rc);
  }
  // A profile that is already current is kept, and the result is then the setup's, or 0 when a
  // default existed and no setup ran.
  if (kzr_profile_list_get_current_profile_id() != 0) return rc;
  rc = kzr_profile_interface_set_current_profile(kzr_profile_list_get_default_profile_id());
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to setup current profile, rc=%d", rc);
  return rc;
}
