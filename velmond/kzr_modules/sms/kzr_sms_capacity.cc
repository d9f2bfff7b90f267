// The counted sizes of the modem's two stores, and the SMS information refreshed from them.
#include <mutex>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/sms/kzr_sms.h"
#include "kzr_modules/sms/kzr_sms_qmi_proc.h"

namespace {

// One query at a time: the SMS thread and the send thread both check.
std::mutex& query_lock() {
  // The mutex is made on the heap and not destroyed, so a thread still checking while the process
  // exits cannot lock a dead object.
  static std::mutex& mu = *new std::mutex;
  return mu;
}

}  // namespace

// An empty record has loaded unset, which is what makes the next check query the modem.
void sms_clear_capacity() { sms_set_capacity({}); }

// Both outputs may be null, and they are zeroed first, so a caller that gets -1 reads 0 rather
// than an old count.
int sms_check_capacity_info(int32_t storage, uint32_t* total, uint32_t* free_slots) {
  uint32_t t = 0, f = 0;
  if (total) *total = 0;
  if (free_slots) *free_slots = 0;
  if (!g_sms_data.user_data.usim_ready) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "USIM card not ready, return WEBS_NO_SMS!");
    return -1;
  }
  kzr_sms_capacity_info c;
  {
    std::lock_guard<std::mutex> hold(query_lock());
    // Read under the lock, so a thread that waited finds the counts the other one stored and skips
    // its own query.
    c = sms_get_capacity();
    if (!c.loaded) {
      int rc_uim = qmi_get_storage_state(0, &c.uim_max, &c.uim_free);
      int rc_nv = qmi_get_storage_state(1, &c.nv_max, &c.nv_free);
      // Both stores must answer. A half result is not kept, so the next call asks for both again.
      c.loaded = rc_uim == 0 && rc_nv == 0;
      if (c.loaded) sms_set_capacity(c);
    }
  }
  if (!c.loaded) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "qmi_get_storage_state fail!");
    return -1;
  }
  // A negative count adds 0. For both storages, 5 free of 20 and 40 free of 100 give a total of
  // 120 and 45 free.
  auto count = [](int32_t n) { return n > 0 ? static_cast<uint32_t>(n) : 0u; };
  if (storage == 0 || storage == SMS_STORAGE_TYPE_BOTH) {
    t += count(c.uim_max);
    f += count(c.uim_free);
  }
  if (storage == 1 || storage == SMS_STORAGE_TYPE_BOTH) {
    t += count(c.nv_max);
    f += count(c.nv_free);
  }
  if (total) *total = t;
  if (free_slots) *free_slots = f;
  return 0;
}

void sms_refresh_info_state() {
  kzr_sms_info_ind_data info = kzr_sms_get_info_ind_data();
  uint32_t total = 0, free_slots = 0;
  // When the check fails, sms_mem_full keeps its last value.
  if (sms_check_capacity_info(g_sms_data.cfg_data.storage_type, &total, &free_slots) == 0) {
    info.sms_mem_full = free_slots == 0 ? 1 : 0;
  }
  info.unread_count = kzr_sms_check_mt_not_read_short();
  kzr_sms_set_info_and_publish(info);
}
