// Profile changes (add, edit, delete user-defined profiles), the rotation to the next profile
// after failed connections, and the carrier pair's customer file swap.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_modules/profile/kzr_profile.h"
#include "kzr_modules/profile/kzr_profile_file.h"
#include "kzr_root.h"

namespace {

// User file names are tried from the new id up; ids are given again at every rebuild, so the name
// of the new id can belong to another profile's file.
constexpr int kNameAttempts = 1000;

[[nodiscard]] bool is_preset(int32_t type) {
  return type == E_KZR_PROFILE_TYPE_MATCH || type == E_KZR_PROFILE_TYPE_CUST;
}

// The first "profile%02d" from `first` up that neither a file, a list entry nor the default
// setting holds: a new profile must not inherit a choice made for a deleted one.
[[nodiscard]] int free_user_filename(int32_t first, char (&name)[KZR_PROFILE_FILENAME_SIZE]) {
  const char* dir = kzr_profile_list_get_profile_dir(E_KZR_PROFILE_TYPE_USER);
  for (int32_t n = first; n < first + kNameAttempts; n++) {
    char path[256];
    if (kzr_str_format(name, sizeof name, "profile%02d", n) != 0 ||
        kzr_str_format(path, sizeof path, "%s/%s", dir, name) != 0)
      return -1;
    if (!kzr_system_path_exists(path) && kzr_profile_list_get_profile_id(name) == 0 &&
        !kzr_profile_data_is_default_profile_filename(name))
      return 0;
  }
  return -1;
}

// What a delete changes, kept to put back when a later step fails.
struct deleted_profile {
  std::vector<kzr_profile_object> list;
  char name[KZR_PROFILE_FILENAME_SIZE];
  char path[256];  // "" for an entry without a file
  std::string file;
  bool was_default;
};

constexpr int kProfileFileMax = 64 * 1024;

// The list, the profile's file and the stored default as they were before the delete.
void put_back_deleted(const deleted_profile& d) {
  if (d.path[0] && !kzr_system_path_exists(d.path) &&
      kzr_system_replace_file(d.path, d.file.data(), d.file.size(), 0600) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to put back the profile file %s", d.path);
  if (kzr_profile_list_put_back(d.list) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to put back the profile list");
  if (d.was_default && !kzr_profile_data_is_default_profile_filename(d.name) &&
      kzr_profile_data_set_default_profile_filename(d.name) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to put back the default profile(%s)", d.name);
}

uint8_t try_setting(int32_t column) {
  kzr_profile_try_cfg value = {};
  if (kzr_settings_load(&kzr_profile_try_table, &value, column) != 0) return 0;  // no trying
  return column == PROFILE_TRY_WHEN_DEFAULT ? value.try_profile : value.try_profile_permanent;
}

}  // namespace

int kzr_profile_interface_add_profile(kzr_profile_info* profile) {
  if (!profile) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Input parameter is invalid!");
    return -1;
  }
  if (kzr_profile_list_user_defined_profile_is_full()) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "User defined profile is reach max count!");
    return -1;
  }
  profile->type = E_KZR_PROFILE_TYPE_USER;
  profile->id = kzr_profile_list_get_new_profile_id();
  char name[KZR_PROFILE_FILENAME_SIZE];
  if (free_user_filename(profile->id, name) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "No free file name for profile(id=%d)!", profile->id);
    return -1;
  }
  // The file first: a profile the file cannot hold leaves no entry behind.
  char path[256];
  if (kzr_str_format(path, sizeof path, "%s/%s",
                     kzr_profile_list_get_profile_dir(E_KZR_PROFILE_TYPE_USER), name) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "No path for profile file %s", name);
    return -1;
  }
  int rc = kzr_profile_common_write_profile(path, profile);
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to modify profile(profile_id=%d), rc=%d", profile->id,
                rc);
    return rc;
  }
  rc = kzr_profile_list_add(name, profile);
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to add profile(%s) to list, rc=%d", name, rc);
    // A file that stays would come back as a profile at the next start: logged inside.
    (void)kzr_system_remove_file(path);
    return -1;
  }
  return 0;
}

int kzr_profile_interface_modify_profile(const kzr_profile_info* profile) {
  if (!profile || profile->id == 0) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "Input parameter is invalid: no profile id");
    return -1;
  }
  const kzr_profile_object* entry = kzr_profile_list_get_profile_object(profile->id);
  if (!entry) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Cann't find this profile(id=%d) from profile list!",
                profile->id);
    return -1;
  }
  // Preset files come with the device: editing one would change it for good.
  if (is_preset(entry->profile_type)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "This profile(id=%d) cann't be modify, profile_type=%d",
                profile->id, entry->profile_type);
    return -1;
  }
  int rc = kzr_profile_list_set_profile(entry, profile);
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to modify profile(profile_id=%d), rc=%d", profile->id,
                rc);
    return rc;
  }
  return 0;
}

int kzr_profile_interface_delete_profile(int32_t id) {
  if (id == 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Input parameter is invalid(profile_id=%d)", id);
    return -1;
  }
  kzr_profile_object* entry = kzr_profile_list_get_profile_object(id);
  if (!entry) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Cann't find this profile(id=%d) from profile list!", id);
    return -1;
  }
  if (is_preset(entry->profile_type)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "This profile(id=%d) cann't be modify, profile_type=%d", id,
                entry->profile_type);
    return -1;
  }
  deleted_profile d = {kzr_profile_list_save(), {}, {}, {}, false};
  if (kzr_str_copy(d.name, sizeof d.name, entry->profile_filename) != 0) return -1;
  const char* dir = kzr_profile_list_get_profile_dir(entry->profile_type);
  if (dir && (kzr_str_format(d.path, sizeof d.path, "%s/%s", dir, d.name) != 0 ||
              kzr_system_read_text(d.path, &d.file, kProfileFileMax) != 0)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to read profile(id=%d) before its delete!", id);
    return -1;
  }
  // The user's default goes with its profile, and is forgotten first: a default the database
  // cannot forget keeps its profile, or a later profile taking the name would inherit it.
  d.was_default = kzr_profile_data_is_default_profile_filename(d.name);
  if (d.was_default && kzr_profile_data_clear_default_profile_filename() != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to forget the default profile(%s), kept", d.name);
    return -1;
  }
  if (kzr_profile_list_delete_profile(entry) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to delete profile(id=%d) from profile list!", id);
    put_back_deleted(d);
    return -1;
  }
  // The selection below chooses again; when the modem refuses its choice the profile comes
  // back whole, as an answered error changes nothing.
  int rc = kzr_profile_data_update_profile();
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                "Failed to update default profile after delete this profile(id=%d), rc=%d", id, rc);
    put_back_deleted(d);
  }
  return rc;
}

int kzr_profile_interface_get_profile_id_list(int32_t* ids, int32_t capacity) {
  return kzr_profile_list_get_profile_ids(ids, capacity);
}

uint8_t kzr_get_profile_support_try_next_profile_when_default() {
  return try_setting(PROFILE_TRY_WHEN_DEFAULT);
}

uint8_t kzr_get_profile_support_try_next_profile_permanent() {
  return try_setting(PROFILE_TRY_PERMANENT);
}

int kzr_profile_interface_try_next_profile() {
  if (kzr_profile_data_get_default_profile_id() != 0 &&
      kzr_get_profile_support_try_next_profile_when_default() == 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "User default profile is set, so we don't try another profile!");
    return 0;
  }
  int32_t current = kzr_profile_list_get_current_profile_id();
  int32_t circle = kzr_profile_list_get_circle_profile_id();
  if (circle == 0) {
    // Without a current profile to start at, the rotation starts at the next one it meets.
    if (kzr_profile_list_set_circle_profile_id(current) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "No rotation start at profile(id=%d)", current);
    circle = current;
  }
  int32_t next = kzr_profile_list_get_next_profile_id(current);
  if (kzr_get_profile_support_try_next_profile_permanent() != 0) {
    if (next == 0) next = circle;
  } else if (next == 0 || next == circle) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW,
                "Try next profile in the end(profile_id_circle=%d, profile_id_next=%d)", circle,
                next);
    return -1;
  }
  int rc = kzr_profile_interface_set_current_profile(next);
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to set current profile with next profile id(%d), rc=%d",
                next, rc);
    return rc;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Set current profile with next profile id(%d)!", next);
  return 0;
}

int kzr_profile_interface_set_default_profile_singapore(int32_t kind) {
  const char* dir = kzr_profile_list_get_profile_dir(E_KZR_PROFILE_TYPE_CUST);
  char plmn[16];
  if (kzr_str_format(plmn, sizeof plmn, "%d", kzr_profile_data_get_carrier_singapore_plmn()) != 0)
    return -1;
  kzr_profile_info_ptr profile(kzr_malloc_profile_info(1));
  if (!profile) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to allocate profile object!");
    return -1;
  }
  int rc = kzr_profile_interface_get_profile_by_id(1, profile.get());
  if (rc != 0) return rc;
  const std::string base = kzr_root_path(std::string(dir) + "/" + plmn);
  const std::string first = base + "_1", spare = base + "_bak";
  // Each kind exchanges the PLMN's file and its "_1" variant by way of a spare name.
  struct move {
    const std::string* from;
    const std::string* to;
  };
  const move to_second[] = {{&base, &spare}, {&first, &base}, {&spare, &first}};
  const move to_first[] = {{&first, &spare}, {&base, &first}, {&spare, &base}};
  const move* moves = nullptr;
  if (kind == 1 && strcmp(profile->name, "Dornavext Prepaid") == 0) moves = to_second;
  if (kind == 2 && strcmp(profile->name, "Pelqarn") == 0) moves = to_first;
  if (!moves) return 0;
  for (int i = 0; i < 3; i++) {
    if (rename(moves[i].from->c_str(), moves[i].to->c_str()) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to swap the carrier pair's profiles(%s)!", plmn);
      return -1;
    }
  }
  return 0;
}
