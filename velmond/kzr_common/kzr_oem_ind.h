// The indication hub: publisher lists per source module and subscriptions per {source, id}.
// Publishing posts each subscriber an indication item with its own copy of the payload.
#pragma once

#include <atomic>
#include <cstdint>

#include "kzr_common/kzr_oem_framework.h"

struct kzr_ind_cb_node {
  std::atomic<kzr_ind_cb_node*> next;
  int32_t target;
};

struct ind_list_info {
  std::atomic<kzr_ind_cb_node*>* heads;  // `count` list heads, one per indication id
  int32_t module_id;
  int32_t count;
};

// Publisher list counts of the modules that publish; a module with a header of its own keeps its
// count there (KZR_USIM_IND_COUNT, KZR_SMS_IND_COUNT, KZR_USAGE_IND_COUNT, KZR_WIFI_IND_COUNT,
// KZR_CONN_IND_COUNT, KZR_3GDIAL_IND_COUNT).
enum {
  KZR_IND_COUNT_SOCK = 1,
  KZR_IND_COUNT_KEY = 4,
  KZR_IND_COUNT_TIME = 1,
};

[[nodiscard]] int kzr_oem_register_ind(ind_list_info* list);
[[nodiscard]] int kzr_oem_register_ind_cb(const kzr_ind_cb_row* row, int32_t target);
// Publishing to every subscriber cannot be put right by the publisher: an indication that cannot
// be delivered is logged where it fails.
void kzr_oem_ind(const ind_data* ind);
// Whether the publisher's list has the indication's id (what kzr_oem_ind publishes).
[[nodiscard]] bool kzr_oem_ind_listed(const ind_data* ind);
// One target: 0 queued (or answered for a module not started), -1 not sent.
[[nodiscard]] int kzr_oem_ind_notify(const ind_data* ind, int32_t target);

// Declares a module's static publisher list of `count` ids.
#define KZR_IND_LIST(name, module, count)                   \
  static std::atomic<kzr_ind_cb_node*> name##_heads[count]; \
  static ind_list_info name = {name##_heads, (module), (count)}
