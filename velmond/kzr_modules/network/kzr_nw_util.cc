// Lookups of the name rules (the intra-circle partner pairs and the circles, PLMNs written as
// MCC x 1000 + MNC), the comma-list splitter of the configured PLMN and name lists, the two ways
// a PLMN is written as one number, and the check of an indication's payload.
#include <algorithm>
#include <cstring>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/network/kzr_nw.h"

namespace {

// {SIM PLMN, network PLMN}: networks that count as home for that SIM.
constexpr struct {
  int32_t sim, net;
} kPairs[] = {
    {404004, 404011}, {405848, 404030}, {405852, 404043}, {405852, 404084},
    {405799, 404092}, {405070, 405052}, {405849, 404016}, {405845, 405056},
    {404087, 404070}, {404044, 404045}, {405853, 405051},
};

constexpr int32_t kCircle1[] = {404011, 404030, 404005, 404046, 404027, 404043, 404020, 404013,
                                404084, 404086, 405067, 404088, 405066, 404015, 404060, 404001,
                                405756, 405751, 405754, 405753, 405755, 405752, 405750};
constexpr int32_t kCircle2[] = {404022, 404024, 404007, 404078, 404004, 404012, 404056, 404019,
                                404089, 404087, 404082, 405799, 405070, 405845, 405846, 404044,
                                405848, 405849, 405850, 404014, 405852, 405853};
constexpr int32_t kCircle3[] = {404037, 404028};

template <size_t N>
[[nodiscard]] bool holds(const int32_t (&list)[N], int32_t plmn) {
  return std::find(std::begin(list), std::end(list), plmn) != std::end(list);
}

}  // namespace

int kzr_network_compare_simplmn_netplmn(int32_t sim_plmn, int32_t net_plmn) {
  for (const auto& p : kPairs) {
    if (p.sim == sim_plmn && p.net == net_plmn) return 1;
  }
  return 0;
}

int kzr_nw_plmn_group(int32_t plmn) {
  if (holds(kCircle1, plmn)) return 1;
  if (holds(kCircle2, plmn)) return 2;
  if (holds(kCircle3, plmn)) return 3;
  return 0;
}

int kzr_network_split_plmn_name_code(const char* text, char (*slots)[32], int slot_count,
                                     int* count) {
  if (!text || !slots || !count) return -1;
  if (!*text) return 0;
  int max = std::min(slot_count, KZR_NW_SPLIT_MAX);
  const char* p = text;
  bool first = true;
  for (;;) {
    // The text's first character belongs to the first token, even a comma.
    const char* end = strchr(p + (first && *p ? 1 : 0), ',');
    size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
    if (*count >= max) return -1;
    // A token of 32 bytes or more is cut so the slot stays terminated.
    memset(slots[*count], 0, 32);
    memcpy(slots[*count], p, std::min<size_t>(n, 31));
    (*count)++;
    if (!end) return 0;
    p = end + 1;
    first = false;
  }
}

int32_t kzr_nw_plmn_number(uint16_t mcc, uint16_t mnc) {
  return mnc < 100 ? mcc * 100 + mnc : mcc * 1000 + mnc;
}

int32_t kzr_nw_plmn_key(uint16_t mcc, uint16_t mnc) { return mcc * 1000 + mnc; }

bool kzr_nw_ind_payload(const ind_data* ind, void* out, size_t size) {
  if (!ind || !ind->data || ind->len != size) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid ind!!!");
    return false;
  }
  memcpy(out, ind->data, size);
  return true;
}
