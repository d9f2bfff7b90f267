// The highest rates of the registered radio technology, and fast dormancy: a call that stays
// nearly idle is made dormant.
#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/usage/kzr_usage.h"
#include "kzr_qmi/kzr_qmi_wds.h"

namespace {

struct rate_row {
  uint32_t download;
  uint32_t upload;
};
constexpr rate_row kRates[] = {
    {236800, 236800},    {384000, 384000},    {7200000, 2000000},
    {21100000, 5742000}, {42200000, 5742000}, {100000000, 50000000},
};
// The row of each radio technology 1 to 13; -1 for none.
constexpr int8_t kRowOfType[] = {0, 0, 2, 2, 1, -1, -1, -1, 0, -1, 5, 3, 4};

// Reports at most this many bytes apart count as quiet.
constexpr uint32_t kQuietBytes = 255;
// Quiet reports once this many reports have passed since the last request make the call dormant.
constexpr uint8_t kDormantAfter = 5;

uint32_t dormancy_last_total = 0;
uint8_t dormancy_ticks = 0;

}  // namespace

int get_channel_rate(const kzr_usage_data* ctx, uint32_t* download, uint32_t* upload) {
  int32_t type = ctx->nw_type;
  int row = type >= 1 && type <= 13 ? kRowOfType[type - 1] : -1;
  if (row < 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Invalid  nw_type = %d!", type);
    *download = *upload = 0;
    return 0;
  }
  *download = kRates[row].download;
  *upload = kRates[row].upload;
  return 0;
}

void kzr_set_dormant_status(const kzr_usage_data* ctx, uint64_t tx_bytes, uint64_t rx_bytes) {
  // The modem's totals wrap in 32 bits here: only the difference between reports matters.
  uint32_t total = static_cast<uint32_t>(tx_bytes) + static_cast<uint32_t>(rx_bytes);
  uint32_t moved = total - dormancy_last_total;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Last time transferred_bytes: %u", dormancy_last_total);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Current transferred_bytes: %u", total);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Finally transferred bytes within 5 seconds: %u", moved);
  bool busy = dormancy_last_total == 0 || moved > kQuietBytes;
  if (busy || dormancy_ticks <= kDormantAfter) {
    // One tick per report. After an overrun the modem's report timer skips the periods it
    // missed, so the ticks then fall behind the periods that passed and a quiet call is made
    // dormant that much later.
    dormancy_ticks++;
  } else {
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "go dormant!");
    // A refusal is logged by the request; the next quiet period asks again.
    if (wds_qmi_go_dormant(static_cast<uint32_t>(ctx->cfg_data.fastdormancy_timer)) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "call not made dormant");
    dormancy_ticks = 1;
  }
  dormancy_last_total = total;
}
