// The profile module's settings table and run-time state with their accessors.
#include "kzr_modules/profile/kzr_profile_data.h"

#include <atomic>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_modules/connection/kzr_connection_api.h"
#include "kzr_modules/profile/kzr_profile_list.h"

// Each row ties a column id and the column's name in the database to one field of
// kzr_profile_cfg_data. The declared type has to agree with that field, since load and save reach
// the field through this row. A new setting needs its field, its id and its row together.
const kzr_settings_column kProfileCfgColumns[] = {
    KZR_SETTING(PROFILE_CFG_PROFILE_MODIFY, "ProfileModify", KZR_DB_TYPE_BOOL, kzr_profile_cfg_data,
                profile_modify),
    KZR_SETTING(PROFILE_CFG_PROFILE_ADD, "ProfileAdd", KZR_DB_TYPE_BOOL, kzr_profile_cfg_data,
                profile_add),
    KZR_SETTING(PROFILE_CFG_PROFILE_DELETE, "ProfileDelete", KZR_DB_TYPE_BOOL, kzr_profile_cfg_data,
                profile_delete),
    KZR_SETTING(PROFILE_CFG_DEFAULT_PROFILE_CFG, "DefaultProfileCfg", KZR_DB_TYPE_INT32,
                kzr_profile_cfg_data, default_profile_cfg),
    KZR_SETTING(PROFILE_CFG_IMSI_MATCH_LEN, "ImsiMatchLen", KZR_DB_TYPE_INT32, kzr_profile_cfg_data,
                imsi_match_len),
    KZR_SETTING(PROFILE_CFG_DEFAULT_IP_TYPE, "DefaultIpType", KZR_DB_TYPE_INT32,
                kzr_profile_cfg_data, default_ip_type),
    KZR_SETTING(PROFILE_CFG_DEFAULT_PROFILE_FILENAME, "DefaultProfileFilename", KZR_DB_TYPE_STRING,
                kzr_profile_cfg_data, default_profile_filename),
    KZR_SETTING(PROFILE_CFG_LTE_ATTACH_APN_ENABLED, "LteAttachApnEnabled", KZR_DB_TYPE_BOOL,
                kzr_profile_cfg_data, lte_attach_apn_enabled),
    KZR_SETTING(PROFILE_CFG_TRY_PROFILE, "TryProfile", KZR_DB_TYPE_BOOL, kzr_profile_cfg_data,
                try_profile),
    KZR_SETTING(PROFILE_CFG_CARRIER_SINGAPORE_CUSTOM, "CarrierSingaporeCustom", KZR_DB_TYPE_BOOL,
                kzr_profile_cfg_data, carrier_singapore_custom),
    KZR_SETTING(PROFILE_CFG_CARRIER_SINGAPORE_PLMN, "CarrierSingaporePlmn", KZR_DB_TYPE_INT32,
                kzr_profile_cfg_data, carrier_singapore_plmn),
    KZR_SETTING(PROFILE_CFG_CARRIER_SINGAPORE_FLAG, "CarrierSingaporeFlag", KZR_DB_TYPE_BOOL,
                kzr_profile_cfg_data, carrier_singapore_flag),
    KZR_SETTING(PROFILE_CFG_PRECISE_MATCHING, "kzr_Precise_matching", KZR_DB_TYPE_BOOL,
                kzr_profile_cfg_data, precise_matching),
};
const kzr_settings_table kzr_profile_cfg_table = {"kzr_profile_cfg", kProfileCfgColumns};

const kzr_settings_column kProfileTryColumns[] = {
    KZR_SETTING(PROFILE_TRY_WHEN_DEFAULT, "TryProfile", KZR_DB_TYPE_BOOL, kzr_profile_try_cfg,
                try_profile),
    KZR_SETTING(PROFILE_TRY_PERMANENT, "TryProfilepermanent", KZR_DB_TYPE_BOOL, kzr_profile_try_cfg,
                try_profile_permanent),
};
// Names the same database table as kzr_profile_cfg_table, and both map "TryProfile". A load
// through this one fills the caller's own kzr_profile_try_cfg, so it leaves cfg.try_profile as it
// was.
const kzr_settings_table kzr_profile_try_table = {"kzr_profile_cfg", kProfileTryColumns};

namespace {

// The settings as the module holds them in memory. The getters below answer from here without
// asking the database, so a value changed in the database by other means is not seen until the
// settings are loaded again.
kzr_profile_cfg_data cfg;

// Run-time state, not saved.
int32_t profile_module_ready = 0;
// Stays -1 until a type is set. This is the type in force, kept apart from cfg.default_ip_type,
// which is the saved one.
int32_t current_ip_type = -1;
// Also read by the other steps of a request that sets the IP type.
std::atomic<int32_t> last_conn_status = E_WWAN_DISCONNECTED;
int32_t last_nw_type = -1;
kzr_profile_usim_info usim_info;
kzr_profile_info dynamic_profile;

}  // namespace

// Hands out the live settings, not a copy. A write through this pointer changes memory at once but
// reaches the database only through kzr_profile_data_update_cfg_parameter with that column.
kzr_profile_cfg_data* kzr_profile_data_cfg() { return &cfg; }

int kzr_profile_data_init() {
  // The module runs on with the defaults and the folders it has; each failure is logged.
  if (kzr_profile_data_init_cfg_parameters() != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "profile settings not read: the defaults hold");
  if (kzr_profile_list_profile_dir_init() != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "profile folders not all found");
  // The result is 0 even when a step failed, so a caller learns of a failure from the log alone.
  return 0;
}

int kzr_profile_data_init_cfg_parameters() {
  int rc = kzr_settings_load(&kzr_profile_cfg_table, &cfg, -1);
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to init profile cfg parameters, rc=%d", rc);
  return rc;
}

// Saves one column from cfg, so the new value must be in cfg before the call. On failure cfg keeps
// that value; the setters below go through store_or_put_back to undo it.
int kzr_profile_data_update_cfg_parameter(int32_t column) {
  int rc = kzr_settings_save(&kzr_profile_cfg_table, &cfg, column);
  if (rc != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to update profile parameter(id=%d), rc=%d", column, rc);
  return rc;
}

namespace {

// Stores a setting changed in memory; a value the database refused is put back, so memory keeps
// naming what a restart will read.
[[nodiscard]] int store_or_put_back(int32_t column, const kzr_profile_cfg_data& before) {
  int rc = kzr_profile_data_update_cfg_parameter(column);
  // Restores the whole record, not just the one column. The copy must therefore be taken right
  // before the change: any other field altered between copy and save would be lost here.
  if (rc != 0) cfg = before;
  return rc;
}

}  // namespace

int32_t kzr_profile_data_get_default_cfg() { return cfg.default_profile_cfg; }

int32_t kzr_profile_data_get_imsi_match_len() { return cfg.imsi_match_len; }

int32_t kzr_profile_data_get_default_ip_type() { return cfg.default_ip_type; }

int kzr_profile_data_set_default_ip_type(int32_t type) {
  // An unchanged type counts as success without a database write.
  if (type == cfg.default_ip_type) return 0;
  const kzr_profile_cfg_data before = cfg;
  cfg.default_ip_type = type;
  return store_or_put_back(PROFILE_CFG_DEFAULT_IP_TYPE, before);
}

int kzr_profile_data_save_default_ip_type(int32_t type) {
  // The cast lets one comparison refuse both ends: -1 becomes 4294967295, which is above 3. The
  // plain setter called below has no range check of its own.
  if (static_cast<uint32_t>(type) > 3) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "ip type is invalid(ip_type-%d)", type);
    return -1;
  }
  int rc = kzr_profile_data_set_default_ip_type(type);
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to  save default ip type(%d), rc=%d", type, rc);
    return rc;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Save ip_type(%d) as default ip type!", type);
  return 0;
}

int32_t kzr_profile_data_get_precise_matching() { return cfg.precise_matching; }

int32_t kzr_profile_data_get_carrier_singapore_custom() { return cfg.carrier_singapore_custom; }

int32_t kzr_profile_data_get_carrier_singapore_plmn() { return cfg.carrier_singapore_plmn; }

int32_t kzr_profile_data_get_carrier_singapore_flag() { return cfg.carrier_singapore_flag; }

int kzr_profile_data_set_carrier_singapore_flag(int32_t value) {
  const kzr_profile_cfg_data before = cfg;
  // Any non-zero value is stored as 1, so 5 and 1 save the same flag.
  cfg.carrier_singapore_flag = value ? 1 : 0;
  return store_or_put_back(PROFILE_CFG_CARRIER_SINGAPORE_FLAG, before);
}

// Returns null, not an empty text, when no default is saved. The pointer leads into cfg, so its
// text changes with the next set or clear.
const char* kzr_profile_data_get_default_profile_filename() {
  return cfg.default_profile_filename[0] ? cfg.default_profile_filename : nullptr;
}

bool kzr_profile_data_is_default_profile_filename(const char* filename) {
  // Without a saved default nothing matches, not even an empty name. The comparison includes the
  // terminator, so a saved "profile1" does not match "profile10".
  return filename && cfg.default_profile_filename[0] &&
         strncmp(cfg.default_profile_filename, filename, sizeof cfg.default_profile_filename) == 0;
}

int kzr_profile_data_set_default_profile_filename(const char* filename) {
  size_t len = filename ? strnlen(filename, sizeof cfg.default_profile_filename) : 0;
  // strnlen stops at the field's size, so a length equal to it means no terminator was found in
  // time and the name would not fit. Null and empty names both give 0 and are refused; removing
  // the default goes through the clear function instead.
  if (len == 0 || len >= sizeof cfg.default_profile_filename) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Input parameter is invalid, profile_filename=%.160s",
                filename ? filename : "NULL");
    return -1;
  }
  const kzr_profile_cfg_data before = cfg;
  if (kzr_str_copy(cfg.default_profile_filename, sizeof cfg.default_profile_filename, filename) !=
      0)
    return -1;
  return store_or_put_back(PROFILE_CFG_DEFAULT_PROFILE_FILENAME, before);
}

int kzr_profile_data_clear_default_profile_filename() {
  const kzr_profile_cfg_data before = cfg;
  // Emptying the first byte is enough, because the getters take an empty text as no default.
  cfg.default_profile_filename[0] = '\0';
  return store_or_put_back(PROFILE_CFG_DEFAULT_PROFILE_FILENAME, before);
}

int kzr_profile_data_save_default_profile(int32_t id) {
  const kzr_profile_object* entry = kzr_profile_list_get_profile_object(id);
  if (!entry) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Cann't find this profile(id=%d) from profile list!", id);
    return -1;
  }
  // The file name is saved rather than the id, because ids are given again when the list is
  // rebuilt and a saved id could then name another profile.
  int rc = kzr_profile_data_set_default_profile_filename(entry->profile_filename);
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to save default profile filename as %s, rc=%d",
                entry->profile_filename, rc);
    return rc;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Save %s as default profile file name!", entry->profile_filename);
  return 0;
}

// Looks the saved file name up in the present list, so the id is valid only until the next
// rebuild. 0 means no usable default: none is saved, or the list holds no profile of that name.
// The rotation then goes on as if the user had chosen none.
int32_t kzr_profile_data_get_default_profile_id() {
  const char* filename = kzr_profile_data_get_default_profile_filename();
  if (!filename) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to get default profile filename!");
    return 0;
  }
  return kzr_profile_list_get_profile_id(filename);
}

kzr_profile_usim_info* kzr_profile_data_get_usim_info() { return &usim_info; }

kzr_profile_info* kzr_profile_data_get_dynamic_profile() { return &dynamic_profile; }

void kzr_profile_data_set_profile_ready(int32_t ready) { profile_module_ready = ready; }

int32_t kzr_profile_data_get_profile_ready() { return profile_module_ready; }

void kzr_profile_data_set_ip_type(int32_t type) { current_ip_type = type; }

int32_t kzr_profile_data_get_ip_type() { return current_ip_type; }

void kzr_profile_data_set_wwan_status(int32_t status) { last_conn_status = status; }

// This and the next function each read the status anew and both give 0 in any other state. Since
// another step may change the status between two calls, their answers need not describe the same
// moment.
int kzr_profile_data_wwan_is_connected() { return last_conn_status == E_WWAN_CONNECTED; }

int kzr_profile_data_wwan_is_connecting() { return last_conn_status == E_WWAN_CONNECTING; }

void kzr_profile_data_set_nw_type(int32_t type) { last_nw_type = type; }

int32_t kzr_profile_data_get_nw_type() { return last_nw_type; }

// Only these two type values count as LTE. The initial -1 does not, so the answer is 0 until a
// network type has been set.
int kzr_profile_data_nw_is_lte() { return last_nw_type == 11 || last_nw_type == 14; }

const char* kzr_profile_data_get_lte_suffix() {
  // Null stands for no suffix, so callers must test the pointer before using it as text.
  return kzr_profile_data_nw_is_lte() ? "lte" : nullptr;
}
