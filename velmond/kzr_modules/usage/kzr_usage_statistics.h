// Usage history: the records of data calls kept by the configuration database, written through
// thin wrappers and merged into the usage of a time range.
//
// Every record of one call carries the call's start (or the last clearing during it) and the
// call's totals up to its end time, so the record of a start with the latest end holds that call's
// totals. Runs on the usage module's thread.
#pragma once

#include <cstdint>
#include <span>

#include "kzr_db.h"

// Usage summed over calls. Download is the received direction, upload the sent one; home is a call
// whose flag (roam) is 1.
typedef struct kzr_usage_total {
  uint32_t total_duration;  // seconds of connection
  uint64_t HomeDownloadBytes;
  uint64_t HomeUploadBytes;
  uint64_t RoamDownloadBytes;
  uint64_t RoamUploadBytes;
} kzr_usage_total;

// Records older than this are dropped once the clock is known: 62 days.
constexpr int32_t KZR_USAGE_HISTORY_KEEP_SECS = 5356800;

// The writers return the database library's result unchanged (0 on success).
[[nodiscard]] int kzr_usage_history_insert(int32_t start, int32_t end, int32_t flag,
                                           uint64_t rx_bytes, uint64_t tx_bytes);
// Rewrites the record that ended at old_end (the newest record of the current call).
[[nodiscard]] int kzr_usage_history_update(int32_t start, int32_t old_end, int32_t end,
                                           int32_t flag, uint64_t rx_bytes, uint64_t tx_bytes);
[[nodiscard]] int kzr_usage_history_delete_all(void);
// Deletes the records that ended more than KZR_USAGE_HISTORY_KEEP_SECS before now.
[[nodiscard]] int kzr_usage_history_drop_old(void);

// The usage of the range (the whole history for null) into out, with `kept` read as if stored:
// records whose write has yet to land. A failed read returns its non-zero result with out
// untouched; otherwise out is zeroed and filled by merge_records.
[[nodiscard]] int kzr_usage_history_sum(const kzr_db_usage_range* range, kzr_usage_total* out,
                                        std::span<const kzr_db_usage_record> kept = {});

// Adds the records (ordered by start, then end) to out: a call inside the range with its final
// totals and length, a call begun before the range with what it gained inside it, a call running
// past the range's end with its earliest record that ends after it. -1 when the records reaching
// in from before the range, or out past its end, do not share one start.
[[nodiscard]] int merge_records(kzr_usage_total* out, const kzr_db_usage_range* range,
                                const kzr_db_usage_list* list);

// Adds bytes and seconds to the home (flag 1) or roaming figures.
void kzr_usage_total_add(kzr_usage_total* out, int32_t flag, uint64_t rx_bytes, uint64_t tx_bytes,
                         int32_t seconds);
