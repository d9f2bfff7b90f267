/*
 * Keeps the module's settings, its SMS information and the storage capacity, and publishes the
 * information as an indication. Information and capacity are read and written under one mutex and
 * handed out as copies. The publishing functions copy the information under the lock and call
 * kzr_oem_ind after releasing it, so a receiver may read it back without blocking on a mutex its
 * own thread holds. The settings are read without the lock.
 */
#include "kzr_modules/sms/kzr_sms_data.h"

#include <cstring>
#include <mutex>

#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_main/kzr_oem_modules.h"

kzr_sms_module_data g_sms_data = {};

namespace {

// One lock for the SMS information and the capacity record: the SMS thread, the send thread and
// the modem's callback thread all change them.
std::mutex& state_lock() {
  // Never destroyed, so a thread still running at exit does not lock a mutex that is gone.
  static std::mutex& mu = *new std::mutex;
  return mu;
}

kzr_sms_capacity_info g_sms_capacity = {};

}  // namespace

kzr_sms_capacity_info sms_get_capacity() {
  std::lock_guard<std::mutex> hold(state_lock());
  return g_sms_capacity;
}

void sms_set_capacity(const kzr_sms_capacity_info& capacity) {
  std::lock_guard<std::mutex> hold(state_lock());
  g_sms_capacity = capacity;
}

void sms_adjust_free_slots(int storage, int delta) {
  std::lock_guard<std::mutex> hold(state_lock());
  if (storage == 0) g_sms_capacity.uim_free += delta;
  if (storage == 1) g_sms_capacity.nv_free += delta;
}

uint8_t sms_convert_to_validity_period(int32_t type) {
  static constexpr uint8_t kVp[] = {143, 167, 173, 255};
  if (type >= 0 && type < 4) return kVp[type];
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "invalid validity: %d\n", type);
  return kVp[0];
}

void kzr_sms_set_info_and_publish(const kzr_sms_info_ind_data& info) {
  kzr_sms_info_ind_data now;
  {
    std::lock_guard<std::mutex> hold(state_lock());
    g_sms_data.user_data.info = info;
    now = info;
  }
  ind_data ind = {MODULE_SMS, 1, &now, sizeof now};
  kzr_oem_ind(&ind);
}

void kzr_sms_publish_info() { kzr_sms_set_info_and_publish(kzr_sms_get_info_ind_data()); }

kzr_sms_store_cfg kzr_sms_get_store_cfg() {
  const kzr_sms_cfg_data& c = g_sms_data.cfg_data;
  return {c.storage_type, c.display_mode, c.number_prefix_ignore, c.number_prefix_compare_len};
}

int kzr_sms_storage_report_enabled() { return g_sms_data.cfg_data.storage_report == 1 ? 1 : 0; }

kzr_sms_info_ind_data kzr_sms_get_info_ind_data() {
  std::lock_guard<std::mutex> hold(state_lock());
  return g_sms_data.user_data.info;
}

void kzr_sms_info_change(int32_t unread_delta, int mem_full, bool always) {
  kzr_sms_info_ind_data now;
  {
    std::lock_guard<std::mutex> hold(state_lock());
    kzr_sms_info_ind_data& cur = g_sms_data.user_data.info;
    kzr_sms_info_ind_data before = cur;
    // Added in 64 bits, so the sum itself cannot overflow; a count of 2 with a delta of -5 is
    // stored as 0.
    int64_t count = int64_t{cur.unread_count} + unread_delta;
    cur.unread_count = count < 0 ? 0 : static_cast<int32_t>(count);
    // A negative mem_full leaves the flag as it is.
    if (mem_full >= 0) cur.sms_mem_full = static_cast<uint8_t>(mem_full);
    // Without always, an update that changes nothing is not published.
    if (!always && std::memcmp(&before, &cur, sizeof cur) == 0) return;
    now = cur;
  }
  ind_data ind = {MODULE_SMS, 1, &now, sizeof now};
  kzr_oem_ind(&ind);
}

void kzr_sms_set_redirecting(uint8_t on) {
  kzr_sms_info_ind_data now;
  {
    std::lock_guard<std::mutex> hold(state_lock());
    g_sms_data.user_data.info.sms_in_redirecting = on;
    now = g_sms_data.user_data.info;
  }
  ind_data ind = {MODULE_SMS, 1, &now, sizeof now};
  kzr_oem_ind(&ind);
}
