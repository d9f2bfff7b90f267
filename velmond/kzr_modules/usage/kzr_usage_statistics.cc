#include "kzr_modules/usage/kzr_usage_statistics.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/usage/kzr_usage_time_utility.h"

namespace {

typedef kzr_db_usage_record record;

// Seconds from a to b; a corrupt record cannot overflow the subtraction.
[[nodiscard]] int32_t span(int32_t a, int32_t b) { return static_cast<int32_t>(int64_t{b} - a); }

// Records of one start that reach into the range from before it, or out past its end. `first`
// fixes the start; `low` and `high` are the records with the smallest and largest end.
struct edge_set {
  const record* low = nullptr;
  const record* high = nullptr;

  // False when the record has another start than the set's first one.
  [[nodiscard]] bool add(const record& r) {
    if (!low) {
      low = high = &r;
      return true;
    }
    if (r.start != low->start) return false;
    if (r.end < low->end) low = &r;
    if (r.end > high->end) high = &r;
    return true;
  }
};

// Records wholly inside the range, one call (start) at a time; the kept record is the call's
// latest.
struct middle_group {
  const record* kept = nullptr;

  void close(kzr_usage_total* out) const {
    if (kept)
      kzr_usage_total_add(out, kept->flag, kept->rx_bytes, kept->tx_bytes,
                          span(kept->start, kept->end));
  }
  // False for a record of another call that begins before this call's end.
  [[nodiscard]] bool add(const record& r, kzr_usage_total* out) {
    if (!kept || r.start == kept->start) {
      if (!kept || r.end > kept->end) kept = &r;
      return true;
    }
    if (r.start < kept->end) return false;
    close(out);
    kept = &r;
    return true;
  }
};

}  // namespace

int kzr_usage_history_insert(int32_t start, int32_t end, int32_t flag, uint64_t rx_bytes,
                             uint64_t tx_bytes) {
  record rec = {start, end, flag, 0, tx_bytes, rx_bytes};
  return kzr_db_insert_usage_history_data_internal(&rec);
}

int kzr_usage_history_update(int32_t start, int32_t old_end, int32_t end, int32_t flag,
                             uint64_t rx_bytes, uint64_t tx_bytes) {
  record rec = {start, end, flag, 0, tx_bytes, rx_bytes};
  return kzr_db_update_usage_history_data_internal(old_end, &rec);
}

int kzr_usage_history_delete_all(void) { return kzr_db_del_usage_history_record(0); }

int kzr_usage_history_drop_old(void) {
  // The records hold 32-bit times; the clock is clamped into them rather than wrapped.
  int64_t limit = static_cast<int64_t>(kzr_usage_now()) - KZR_USAGE_HISTORY_KEEP_SECS;
  if (limit > std::numeric_limits<int32_t>::max()) limit = std::numeric_limits<int32_t>::max();
  // 0 would delete every record.
  if (limit <= 0) return 0;
  return kzr_db_del_usage_history_record(static_cast<int32_t>(limit));
}

int kzr_usage_history_sum(const kzr_db_usage_range* range, kzr_usage_total* out,
                          std::span<const record> kept) {
  if (!out) return -1;
  kzr_db_usage_list list = {};
  // A call's record that closes exactly at the range's start marks what it had carried by then:
  // it is read too.
  kzr_db_usage_range wider = range ? *range : kzr_db_usage_range{0, INT32_MAX};
  if (wider.start > INT32_MIN) wider.start -= 1;
  int rc = kzr_db_get_usage_total_num_data(&wider, &list);
  std::unique_ptr<record, decltype(&free)> owned(list.records, &free);
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "usage history not read: %d\n", rc);
    return rc;
  }
  *out = {};
  if (kept.empty()) return merge_records(out, range, &list);
  std::vector<record> all(list.records, list.records + list.count);
  all.insert(all.end(), kept.begin(), kept.end());
  std::stable_sort(all.begin(), all.end(), [](const record& a, const record& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  const kzr_db_usage_list with_kept = {all.data(), 0, static_cast<int32_t>(all.size())};
  return merge_records(out, range, &with_kept);
}

int merge_records(kzr_usage_total* out, const kzr_db_usage_range* range,
                  const kzr_db_usage_list* list) {
  if (!out || !list) return -1;
  int32_t from = range ? range->start : 0;
  int32_t to = range ? range->end : std::numeric_limits<int32_t>::max();
  edge_set early, last;
  middle_group middle;
  for (int32_t i = 0; i < list->count && list->records; ++i) {
    const record& r = list->records[i];
    if (r.end < from || (r.end == from && r.start >= from) || r.start >= to) {
      KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "get invalid record! need(%d - %d), get(%d - %d)\n", from, to,
                  r.start, r.end);
    } else if (r.start < from) {
      if (!early.add(r)) {
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "early record abnormal! (%d - %d), (%d - %d)\n",
                    early.low->start, early.low->end, r.start, r.end);
        return -1;
      }
    } else if (r.end > to) {
      if (!last.add(r)) {
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "last record abnormal! (%d - %d), (%d - %d)\n",
                    last.low->start, last.low->end, r.start, r.end);
        return -1;
      }
    } else if (!middle.add(r, out)) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "middle record abnormal! (%d - %d), (%d - %d)\n",
                  middle.kept->start, middle.kept->end, r.start, r.end);
    }
  }
  middle.close(out);
  if (early.low)
    kzr_usage_total_add(out, early.low->flag, early.high->rx_bytes - early.low->rx_bytes,
                        early.high->tx_bytes - early.low->tx_bytes,
                        span(early.low->end, early.high->end));
  if (last.low)
    kzr_usage_total_add(out, last.low->flag, last.low->rx_bytes, last.low->tx_bytes,
                        span(last.low->start, last.low->end));
  return 0;
}

void kzr_usage_total_add(kzr_usage_total* out, int32_t flag, uint64_t rx_bytes, uint64_t tx_bytes,
                         int32_t seconds) {
  if (!out) return;
  if (flag == 1) {
    out->HomeDownloadBytes += rx_bytes;
    out->HomeUploadBytes += tx_bytes;
  } else {
    out->RoamDownloadBytes += rx_bytes;
    out->RoamUploadBytes += tx_bytes;
  }
  // A record written across a step of the clock can end before it starts: it adds no time.
  if (seconds > 0) out->total_duration += static_cast<uint32_t>(seconds);
}
