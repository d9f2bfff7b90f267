// Message identifiers: upper 16 bits the storage (2 for kept reports and transfer-route
// messages), lower 16 bits the storage index plus 1, a report id plus 1, or a counter value.
#include "kzr_sms_list_internal.h"
#include "kzr_sms_list_proc.h"
#include "kzr_sms_store_hooks.h"

uint16_t kzr_sms_id_counter = 256;

namespace {

// With reports kept, their ids take lower halves 1 to 256, so transfer-route messages count from
// just above them; otherwise the counter runs from 256.
constexpr uint16_t kCounterFloorKept = 257;
constexpr uint16_t kCounterFloor = 256;
constexpr uint32_t kCounterSpan = 65535 - kCounterFloor + 1;

// Hands out the next counter value whose id no conversation message still holds, so that a
// counter that went round never names two records.
uint32_t next_counter_id(uint32_t upper, uint16_t floor) {
  SmsMsgListLock lock;
  kzr_sms_contact_root* root = kzr_sms_contact_root_ptr.load();
  uint32_t id = 0;
  for (uint32_t tries = 0; tries < kCounterSpan; tries++) {
    if (kzr_sms_id_counter < floor) kzr_sms_id_counter = floor;
    id = (upper << 16) | kzr_sms_id_counter;
    kzr_sms_id_counter = kzr_sms_id_counter == 65535 ? floor : kzr_sms_id_counter + 1;
    if (root == nullptr ||
        (!sms_id_held_locked(&root->nv, id) && !sms_id_held_locked(&root->uim, id)))
      return id;
  }
  SMS_LIST_LOG(3, "every message id of storage %u is held", upper);
  return id;
}

}  // namespace

uint32_t get_the_value_of_sms_id(const kzr_sms_msg_record* record) {
  if (record == nullptr) {
    SMS_LIST_LOG(0, "NULL ptr!!!");
    return 0;
  }
  if (!sms_is_report(*record) && record->tag_type != E_KZR_SMS_TAG_TRANSFER) {
    // Kept to 16 bits so that index 65535 never spills into the storage half.
    return (static_cast<uint32_t>(record->storage_type) << 16) |
           static_cast<uint16_t>(record->store_index + 1);
  }
  if (kzr_sms_storage_report_enabled() != 1) {
    return next_counter_id(record->storage_type, kCounterFloor);
  }
  if (sms_is_report(*record)) {
    return (static_cast<uint32_t>(E_KZR_SMS_ID_KEPT) << 16) | (record->report_id + 1u);
  }
  return next_counter_id(E_KZR_SMS_ID_KEPT, kCounterFloorKept);
}
