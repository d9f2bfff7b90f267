// The current profile: writing a profile into modem profile 1, announcing it, the current and
// default marks, and the PDP type of modem profile 1.
#include <cstring>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_modules/profile/kzr_profile.h"
#include "kzr_qmi/kzr_qmi_profile.h"

namespace {

// Modem profile 1 always carries this name, whichever profile it holds.
constexpr const char* kModemProfileName = "profile1";

// On LTE, which profiles take the modem's attach APN instead of their own.
[[nodiscard]] bool takes_attach_apn(int32_t type) {
  // With the carrier-pair rule on, customer profiles take the attach APN too and only a user's
  // profile keeps the one from its file; with it off, both kinds keep their own.
  if (kzr_profile_data_get_carrier_singapore_custom() != 0) return type != E_KZR_PROFILE_TYPE_USER;
  return type != E_KZR_PROFILE_TYPE_USER && type != E_KZR_PROFILE_TYPE_CUST;
}

}  // namespace

// Works on the caller's record and changes it: the APN may be replaced by the attach APN and the
// id is left at 1, while the name is put back after the write. A caller that still needs the list
// id must restore it.
int kzr_profile_interface_set_wwan_profile(kzr_profile_info* profile) {
  if (!profile) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Input parameters are invalid!");
    return -1;
  }
  if (kzr_profile_data_nw_is_lte() && takes_attach_apn(profile->type)) {
    // Read into a buffer of its own, so a failed query leaves the profile's APN as it was; the
    // failure is logged and the write goes on with that APN.
    char apn[sizeof profile->apn] = {};
    int rc = kzr_qmi_get_lte_attach_apn(apn, sizeof apn);
    if (rc == 0)
      memcpy(profile->apn, apn, sizeof apn);
    else
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to get lte apn, rc=%d", rc);
  }
  char name[sizeof profile->name];
  memcpy(name, profile->name, sizeof name);
  profile->id = 1;
  if (kzr_str_copy(profile->name, sizeof profile->name, kModemProfileName) != 0) return -1;
  int rc = 0;
  // While this file exists the modem is not written and the result stays 0, so callers go on to
  // announce and mark the profile as if it had been.
  if (!kzr_system_path_exists(KZR_PROFILE_DISABLE_MODIFY_FILE)) {
    rc = kzr_qmi_modify_profile(profile);
    if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to set wwan profile, rc=%d", rc);
  }
  memcpy(profile->name, name, sizeof name);
  return rc;
}

// Id 0 stands for no profile, so it is refused before the list is searched.
int kzr_profile_interface_get_profile_by_id(int32_t id, kzr_profile_info* profile) {
  if (id == 0 || !profile) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Input parameters are invalid(profile_id=%d, profile=%p)", id,
                static_cast<void*>(profile));
    return -1;
  }
  const kzr_profile_object* entry = kzr_profile_list_get_profile_object(id);
  if (!entry) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Cann't find profile id(%d) from profile list!", id);
    return -1;
  }
  int rc = kzr_profile_list_get_profile(entry, profile);
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to get profile content, rc=%d", rc);
  return rc;
}

int kzr_profile_interface_get_current_profile(kzr_profile_info* profile) {
  if (!profile) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "Input parameter is invalid!");
    return -1;
  }
  return kzr_profile_interface_get_profile_by_id(kzr_profile_list_get_current_profile_id(),
                                                 profile);
}

// The marks move last: a profile that can't be read or written to the modem leaves the old one
// current.
int kzr_profile_interface_set_current_profile(int32_t id) {
  if (id == 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "The input profile_id is invalid!");
    return -1;
  }
  int32_t old_id = kzr_profile_list_get_current_profile_id();
  // Only logged: the same id is still written again, which brings a changed file, attach APN or IP
  // type into the modem.
  if (old_id == id)
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "This profile id(%d) is already set for current profile id!", id);
  if (kzr_profile_data_wwan_is_connected()) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "The current profile cann't be set while WWAN is connected!");
    return -1;
  }
  kzr_profile_info_ptr profile(kzr_malloc_profile_info(1));
  if (!profile) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to allocate profile object!");
    return -1;
  }
  int rc = kzr_profile_interface_get_profile_by_id(id, profile.get());
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to get profile content with ID_%d, rc=%d", id, rc);
    return rc;
  }
  // A profile without an IP type of its own takes the one in force; its file stays as it is.
  if (static_cast<uint32_t>(profile->ip) > 3) profile->ip = kzr_profile_data_get_ip_type();
  rc = kzr_profile_interface_set_wwan_profile(profile.get());
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to set wwan profile(%s), rc=%d", profile->apn, rc);
    return rc;
  }
  // The modem write left the id at 1; listeners need the list's id. For entry 5 the field goes 5,
  // 1, 5.
  profile->id = id;
  // The modem already holds the profile, so a failure here is logged and the result stays 0. A
  // failed broadcast also skips the mark.
  if (kzr_profile_indication_broadcast_current_profile(profile.get()) != 0 ||
      kzr_profile_list_set_current_profile_id(id) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "profile(id=%d) in the modem but not marked current", id);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Current profile was changed from id_%d to id_%d", old_id, id);
  return 0;
}

// While a connection is being set up the modem is left alone and only the marks move. Otherwise
// the profile must first become current; if that fails, neither mark changes.
int kzr_profile_interface_set_default_profile(int32_t id) {
  if (!kzr_profile_data_wwan_is_connecting()) {
    int rc = kzr_profile_interface_set_current_profile(id);
    if (rc != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to set current profile by id_%d, rc=%d", id, rc);
      return rc;
    }
  }
  // Marking the default also restarts the rotation there.
  if (kzr_profile_list_set_default_profile_id(id) != 0 ||
      kzr_profile_list_set_circle_profile_id(id) != 0)
    return -1;
  return 0;
}

// Asks the modem for profile 1's type instead of returning the remembered one; -1 when it can't be
// read.
int32_t kzr_profile_interface_get_ip_type() {
  kzr_profile_info_ptr profile(kzr_malloc_profile_info(1));
  if (!profile) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to allocate profile object!");
    return -1;
  }
  int rc = kzr_qmi_get_profile_setting(1, profile.get());
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to get current profile setting from modem, rc=%d", rc);
    return -1;
  }
  return profile->ip;
}

int kzr_profile_interface_set_ip_type(int32_t ip_type) {
  // The cast lets one comparison refuse both ends: -1 becomes 4294967295, well above 3.
  if (static_cast<uint32_t>(ip_type) > 3) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "ip type is invalid(ip_type-%d)", ip_type);
    return -1;
  }
  // Compared with the remembered type, not the modem's, so an equal one returns without any modem
  // access.
  if (ip_type == kzr_profile_data_get_ip_type()) return 0;
  kzr_profile_info_ptr profile(kzr_malloc_profile_info(1));
  if (!profile) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to allocate profile object!");
    return -1;
  }
  // The modify call takes a whole record, so the modem's present settings are read first and only
  // the IP type is replaced.
  int rc = kzr_qmi_get_profile_setting(1, profile.get());
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to get profile, rc=%d", rc);
    return rc;
  }
  profile->ip = ip_type;
  rc = kzr_qmi_modify_profile(profile.get());
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to set profile, rc=%d", rc);
    return rc;
  }
  if (kzr_profile_indication_broadcast_current_profile(profile.get()) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "profile with IP type %d not told", ip_type);
  // Remembered only once the modem took it: after a failure the old type stands, and a repeated
  // call isn't cut short by the equality check above.
  kzr_profile_data_set_ip_type(ip_type);
  return 0;
}
