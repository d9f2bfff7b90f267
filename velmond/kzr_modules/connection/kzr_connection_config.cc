// The module's settings (table "Connection") and the temp status file that carries the user's
// intent across a restart of the daemon.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/connection/kzr_connection.h"
#include "kzr_root.h"

namespace {

// Two stores feed the shared record. The settings row is loaded into conn_conf under a rule that
// checks its connect modes, while the temp status file packs three fields of conn_status into one
// small decimal number. Writing is split into a begin and a commit, which
// kzr_oem_conn_write_temp_status joins; reading undoes the same packing, so the bit layout must
// change in both places together.
const kzr_settings_column kConfigColumns[] = {
    KZR_SETTING(CONN_CFG_CONN_MODE, "ConnMode", KZR_DB_TYPE_INT32, kzr_conn_conf, connect_mode),
    KZR_SETTING(CONN_CFG_ROAMING_CONN_MODE, "RoaminConnMode", KZR_DB_TYPE_INT32, kzr_conn_conf,
                roaming_connect_mode),
    KZR_SETTING(CONN_CFG_RECONNECT_LIMIT_MINUTES, "ReconnectLimitMinutes", KZR_DB_TYPE_INT32,
                kzr_conn_conf, reconnect_limit_minutes),
    KZR_SETTING(CONN_CFG_RECONNECT_LIMIT_TIMES, "ReconnectLimitTimes", KZR_DB_TYPE_INT32,
                kzr_conn_conf, reconnect_limit_times),
    KZR_SETTING(CONN_CFG_ROAM_CONN_PROMPT, "roamconnprompt", KZR_DB_TYPE_INT32, kzr_conn_conf,
                roam_conn_prompt),
    KZR_SETTING(CONN_CFG_NETWORK_MCC, "NetworkMcc", KZR_DB_TYPE_INT32, kzr_conn_conf, network_mcc),
    KZR_SETTING(CONN_CFG_LIMIT_TIMES_APN_FAIL, "LimitTimesApnFail", KZR_DB_TYPE_INT32,
                kzr_conn_conf, limit_times_apn_fail),
};

// The file holds one or two digits; anything longer is not ours.
constexpr int kTempStatusMax = 32;

// The connect modes as their setter stores them.
[[nodiscard]] bool conf_ok(const kzr_conn_conf& c) {
  // Both modes must be in range for the row to pass; the other columns are not checked here.
  if (kzr_conn_mode_ok(c.connect_mode) && kzr_conn_mode_ok(c.roaming_connect_mode)) return true;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "stored connect modes (%d,%d) refused", c.connect_mode,
              c.roaming_connect_mode);
  return false;
}

}  // namespace

const kzr_settings_table kzr_conn_config_table = {"Connection", kConfigColumns};
const kzr_settings_rule kzr_conn_config_rule =
    KZR_SETTINGS_RULE(kzr_conn_config_table, kzr_conn_conf, conf_ok);

// Takes 64 bits so that a wide value is tested before it is narrowed: 4294967297 cut to 32 bits
// would pass as 1.
bool kzr_conn_mode_ok(int64_t mode) { return mode >= 0 && mode <= 2; }

int kzr_oem_connection_configure_init() {
  kzr_conn_info* info = kzr_oem_connection_get_info();
  return kzr_settings_load(info->desc, &info->conn_conf, -1);
}

// Only begins the replacement: the caller owns the transaction and has to commit it.
int kzr_oem_conn_begin_temp_status(kzr_replace_txn* txn) {
  const kzr_conn_status& s = kzr_oem_connection_get_info()->conn_status;
  // Bit 0 is the intent, bit 1 the no-client mark, bits 2 and 3 user_act. Intent 1, no mark and
  // user_act 2 give 1 + 8 = 9. The result is 0 to 15, so the text buffer cannot overflow.
  int v = ((s.intend_connect & 1) | ((s.disconnected_for_no_client & 1) << 1) |
           ((s.user_act & 3) << 2)) &
          0xff;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_oem_connection_write_intend_file: val %d", v);
  char text[8];
  int n = snprintf(text, sizeof text, "%d", v);
  // Replaced whole: a power cut never leaves an empty file that would read as a failure.
  if (kzr_system_replace_begin(txn, KZR_CONN_TEMP_STATUS_FILE, text, static_cast<size_t>(n)) !=
      0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_connection_write_intend_file: unable to open %s",
                KZR_CONN_TEMP_STATUS_FILE);
    return -1;
  }
  return 0;
}

int kzr_oem_conn_write_temp_status() {
  kzr_replace_txn txn;
  // The commit is reached only after a successful begin; a failure of either gives -1.
  return kzr_oem_conn_begin_temp_status(&txn) == 0 && kzr_system_replace_commit(&txn) == 0 ? 0
                                                                                           : -1;
}

int kzr_oem_conn_read_temp_status() {
  std::unique_ptr<FILE, int (*)(FILE*)> f(
      fopen(kzr_root_path(KZR_CONN_TEMP_STATUS_FILE).c_str(), "rbe"), fclose);
  if (!f) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_connection_read_intend_file: unable to open %s",
                KZR_CONN_TEMP_STATUS_FILE);
    return -1;
  }
  if (fseek(f.get(), 0, SEEK_SET) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_connection_read_intend_file: fseek fail");
    return -1;
  }
  // One byte more than is read, so the terminator fits even when all 32 are filled.
  char text[kTempStatusMax + 1];
  size_t n = fread(text, 1, kTempStatusMax, f.get());
  // An empty file is a failure rather than a 0, so the caller falls back to its first-start rule.
  if (n == 0 || ferror(f.get())) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_connection_read_intend_file: KZR_FREAD fail");
    return -1;
  }
  text[n] = '\0';
  // Leading digits as atoi takes them, without its overflow: a text that is no number reads 0.
  errno = 0;
  long v = strtol(text, nullptr, 10);
  // Where long has 64 bits a value can pass strtol and still exceed 32 bits, hence the second
  // bound.
  if (errno == ERANGE || v < 0 || v > INT32_MAX) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_connection_read_intend_file: invalid val %ld", v);
    return -1;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_oem_connection_read_intend_file: val %ld", v);
  kzr_conn_info* info = kzr_oem_connection_get_info();
  // The three fields change together under the lock, and only after every check, so a failed read
  // leaves them untouched. A stored 9 gives intent 1, no mark and user_act 2; bits above the
  // fourth are ignored.
  std::lock_guard<std::mutex> lock(info->lock);
  info->conn_status.intend_connect = static_cast<int32_t>(v & 1);
  info->conn_status.disconnected_for_no_client = static_cast<uint8_t>((v >> 1) & 1);
  info->conn_status.user_act = static_cast<int32_t>((v >> 2) & 3);
  return 0;
}

int kzr_oem_conn_set_intend_connect(int32_t value) {
  kzr_conn_info* info = kzr_oem_connection_get_info();
  {
    std::lock_guard<std::mutex> lock(info->lock);
    // Memory changes first and stays changed if the write fails; the -1 then means that the file
    // still lags behind. The lock is released before the file work.
    info->conn_status.intend_connect = value;
  }
  return kzr_oem_conn_write_temp_status();
}
