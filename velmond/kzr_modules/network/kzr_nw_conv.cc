// Conversions between the modem's network-access values (mode and band masks, scan status,
// data capabilities) and the module's own numbers, the full-service rule and the signal level.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/network/kzr_nw.h"

namespace {

// Mode preference masks by network mode: 1x 0x01, HRPD 0x02, GSM 0x04, UMTS 0x08, LTE 0x10.
// Modes 9 and 10 are automatic with an acquisition order; 11 is spare.
constexpr uint16_t kModeMasks[12] = {0x1C, 0x04, 0x08, 0x10, 0x14, 0x18, 0x0C, 0x03, 0x13, 0, 0, 0};

// The one is 64 bits wide because the masks reach bit 49; n must lie between 0 and 63.
constexpr uint64_t bit(int n) { return uint64_t{1} << n; }
// LTE bands count from 1 but bits from 0: band 1 is bit 0 and band 41 is bit 40.
constexpr uint64_t lte(int band) { return bit(band - 1); }

constexpr uint64_t kLteAll = lte(1) | lte(2) | lte(3) | lte(4) | lte(5) | lte(7) | lte(8) |
                             lte(17) | lte(20) | lte(28) | lte(38) | lte(40) | lte(41);
constexpr uint64_t kGsmAll = bit(7) | bit(8) | bit(19) | bit(21);
constexpr uint64_t kWcdmaAll = bit(22) | bit(23) | bit(24) | bit(26) | bit(49);

// A row from the 64-bit GSM/WCDMA mask: each piece holds only its own bits.
constexpr kzr_nw_band_row row(int32_t conf, uint64_t gw, uint64_t lte_pref) {
  // kWcdmaAll, for example, splits into 0 for bits 0 to 15, 0x05C0 for bits 16 to 31 and 0x20000
  // for the rest, where bit 49 has become bit 17.
  return {conf, static_cast<uint32_t>(gw & 0xFFFF), static_cast<uint32_t>((gw >> 16) & 0xFFFF),
          gw >> 32, lte_pref};
}

// Both lookups return the first match, so each configuration number and each pair of masks may
// appear once only. The numbers need not be in order, and 18 to 22 have no row.
constexpr kzr_nw_band_row kBandRows[] = {
    row(0, kGsmAll | kWcdmaAll, kLteAll),
    row(1, kGsmAll, 0),
    row(2, bit(19), 0),
    row(3, bit(8), 0),
    row(4, bit(7), 0),
    row(5, bit(21), 0),
    row(6, kWcdmaAll, 0),
    row(26, bit(26), 0),
    row(7, bit(49), 0),
    row(8, bit(24), 0),
    row(27, bit(23), 0),
    row(9, bit(22), 0),
    row(10, 0, kLteAll),
    row(28, 0, lte(17)),
    row(29, 0, lte(28)),
    row(16, 0, lte(5)),
    row(11, 0, lte(20)),
    row(12, 0, lte(8)),
    row(30, 0, lte(4)),
    row(13, 0, lte(3)),
    row(17, 0, lte(2)),
    row(14, 0, lte(7)),
    row(15, 0, lte(1)),
    row(23, 0, lte(38)),
    row(24, 0, lte(40)),
    row(25, 0, lte(41)),
};
static_assert(std::size(kBandRows) == 26);

// Thresholds must ascend, because the level search stops at the first one the value does not
// reach.
constexpr int32_t kLteDefaults[KZR_NW_LEVEL_COUNT] = {-114, -104, -99, -92, -86, -43};
constexpr int32_t kOtherDefaults[KZR_NW_LEVEL_COUNT] = {-128, -99, -90, -82, -72, 0};

// Parsed once when the settings load; read by the network thread and the modem's callback
// thread, hence atomic.
std::atomic<int32_t> g_lte_levels[KZR_NW_LEVEL_COUNT] = {-114, -104, -99, -92, -86, -43};
// Repeats kOtherDefaults, so a reading converted before the settings load still meets the default
// thresholds.
std::atomic<int32_t> g_other_levels[KZR_NW_LEVEL_COUNT] = {-128, -99, -90, -82, -72, 0};
std::atomic<uint32_t> g_full_service{0};

// Entries missing from the list take their default, and with support at 0 the whole list is
// ignored.
void set_levels(std::atomic<int32_t>* out, const int32_t* defaults, uint8_t support,
                const char* text) {
  char slots[KZR_NW_LEVEL_COUNT][7] = {};
  // The splitter appends from this count, so it must start at 0.
  int count = 0;
  // A list of more than six keeps its first six.
  if (text && text[0] && kzr_nw_split_level_list(text, slots, &count) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "signal level list \"%s\" cut to %d entries", text, count);
  for (int i = 0; i < KZR_NW_LEVEL_COUNT; i++) {
    int32_t v = defaults[i];
    // The list holds magnitudes: "114" becomes -114. An empty entry counts as 0, not as its
    // default.
    if (support && i < count) v = -static_cast<int32_t>(strtol(slots[i], nullptr, 10));
    out[i] = v;
  }
}

}  // namespace

// Mode 5 gives 0x18, UMTS with LTE. An invalid mode gives 0xFFFF; 0 is a real table value, held by
// modes 9 to 11, and so does not signal an error.
uint16_t kzr_nw_convert_to_nas_mode_pref(uint32_t nw_mode) {
  if (nw_mode >= std::size(kModeMasks)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid nw mode:%d", nw_mode);
    return 0xFFFF;
  }
  return kModeMasks[nw_mode];
}

// Masks of modes 0 to 8 are distinct, so the missing break matters just for mask 0, where the last
// match, 10, wins. The order-dependent modes 9 and 10 are settled by kzr_get_nw_sys_sel_pref.
int32_t kzr_nw_convert_to_oem_nw_mode(uint16_t mode_pref) {
  int32_t mode = KZR_NW_UNSET;
  for (int32_t m = 0; m <= 10; m++) {
    if (kModeMasks[m] == mode_pref) mode = m;
  }
  return mode;
}

// Both masks must match a row exactly: bit 19 alone with no LTE band gives 2, while one extra bit
// gives KZR_NW_UNSET.
int32_t kzr_nw_convert_nas_band_type(uint64_t band_pref, uint64_t lte_band_pref) {
  for (const auto& r : kBandRows) {
    if (kzr_nw_band_row_gw_pref(&r) == band_pref && r.lte_band_pref == lte_band_pref)
      return r.band_conf;
  }
  return KZR_NW_UNSET;
}

// The pointer leads into the constant table, so it stays valid and must not be freed; an unknown
// number gives null.
const kzr_nw_band_row* kzr_nw_convert_found_band_conf_index(int32_t band_conf) {
  for (const auto& r : kBandRows) {
    if (r.band_conf == band_conf) return &r;
  }
  return nullptr;
}

// Must stay the exact inverse of row(), or the mask lookup above stops finding its rows.
uint64_t kzr_nw_band_row_gw_pref(const kzr_nw_band_row* r) {
  return (r->band_pref_32_63 << 32) | (uint64_t{r->band_pref_16_31} << 16) | r->band_pref_0_15;
}

// Each entry equals the mode's kModeMasks value shifted right by two: mode 4, 0x14, gives 0x05.
// Modes from 7 up are refused with 0.
uint8_t kzr_nw_convert_to_nas_nw_type(int32_t nw_mode) {
  static constexpr uint8_t kTypes[] = {0x07, 0x01, 0x02, 0x04, 0x05, 0x06, 0x03};
  if (nw_mode < 0 || nw_mode >= static_cast<int32_t>(std::size(kTypes))) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, " : invalid nw_mode(%d)", nw_mode);
    return 0;
  }
  return kTypes[nw_mode];
}

// The order of the tests decides mixed values: 0x23 gives 2 because bit 0 is set and bit 4 clear,
// although it would also pass the test for 1. 0x22 gives 1 and 0x10 gives 3.
int32_t kzr_nw_convert_nw_status(uint8_t s) {
  if ((s & 0x11) == 0x01) return 2;
  if (s & 0x10) return 3;
  if ((s & 0x22) == 0x22) return 1;
  return 3;
}

// Passes the state through if the required attachments hold, else gives 0. Setting 2 with state 1
// and ps_attach 2 gives 0. Callers skip the call when the setting is 0.
int32_t kzr_nw_judge_full_service(int32_t state, int32_t cs_attach, int32_t ps_attach) {
  switch (kzr_nw_full_service_setting()) {
    case 1:
      return cs_attach == 1 ? state : 0;
    case 2:
      return ps_attach == 1 ? state : 0;
    case 3:
      return cs_attach == 1 && ps_attach == 1 ? state : 0;
    default:
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid full service type!");
      return state;
  }
}

// UMTS uses the last capability, others the first: {3, 5} gives 5 on UMTS and 3 elsewhere. caps
// must hold len entries.
int32_t kzr_nw_pick_nw_type(int32_t radio_if, const uint32_t* caps, uint32_t len) {
  if (!caps || len == 0) return NW_TYPE_UNKNOWN;
  if (radio_if == NW_RAT_UMTS) {
    uint32_t last = caps[len - 1];
    return last > 15 ? NW_TYPE_UNKNOWN : static_cast<int32_t>(last);
  }
  return static_cast<int32_t>(caps[0]);
}

// Types outside 3 to 5 pass unchanged; type 4 with hs 5 becomes 12.
int32_t kzr_nw_refine_nw_type(int32_t nw_type, uint32_t hs) {
  if (nw_type < 3 || nw_type > 5) return nw_type;
  switch (hs) {
    case 1:
      return 3;
    case 2:
    case 3:
      return 4;
    case 4:
    case 5:
    case 8:
    case 9:
      return 12;
    case 6:
    case 7:
      return 13;
    default:
      return nw_type;
  }
}

// Appends from *count, which the caller sets to 0. A blank ends the list, so "114,104 99" gives
// two entries; a seventh entry returns -1 with the first six kept.
int kzr_nw_split_level_list(const char* text, char slots[KZR_NW_LEVEL_COUNT][7], int* count) {
  if (!text || !slots || !count) return -1;
  const char* p = text;
  while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' && *p != '\v' && *p != '\f') {
    size_t n = strcspn(p, ", \t\n\r\v\f");
    if (*count >= KZR_NW_LEVEL_COUNT) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "signal level list holds more than %d entries",
                  KZR_NW_LEVEL_COUNT);
      return -1;
    }
    // A longer entry is no dBm value: it is cut to its slot.
    size_t keep = n < 6 ? n : 6;
    // Clearing all seven bytes leaves a terminator behind the six that can be copied.
    memset(slots[*count], 0, 7);
    memcpy(slots[*count], p, keep);
    (*count)++;
    p += n;
    if (*p != ',') break;
    p++;
  }
  return 0;
}

void kzr_nw_set_level_config(uint32_t full_service, uint8_t support, const char* lte_text,
                             const char* umts_text) {
  g_full_service = full_service;
  set_levels(g_lte_levels, kLteDefaults, support, lte_text);
  set_levels(g_other_levels, kOtherDefaults, support, umts_text);
}

uint32_t kzr_nw_full_service_setting() { return g_full_service; }

bool kzr_nw_type_is_lte(int32_t nw_type) {
  return nw_type == NW_TYPE_LTE || nw_type == NW_TYPE_LTE_CA;
}

// A value of -1 or more is no reading and gives the caller's fallback, usually its earlier level.
int32_t kzr_nw_measured_level(int32_t nw_type, int32_t rsrp, int32_t rssi, int32_t otherwise) {
  bool lte = kzr_nw_type_is_lte(nw_type);
  int32_t value = lte ? rsrp : rssi;
  return value < -1 ? kzr_nw_convert_nw_sig_level(value, lte) : otherwise;
}

float kzr_nw_ecio_db(float raw) { return raw * -0.5f; }

// Counts the thresholds reached: with the LTE defaults -100 gives 2 and -120 gives 0. A value that
// reaches all six, such as -43, gives -1.
int32_t kzr_nw_convert_nw_sig_level(int32_t value, bool is_lte) {
  const std::atomic<int32_t>* levels = is_lte ? g_lte_levels : g_other_levels;
  int32_t level = 0;
  while (level < KZR_NW_LEVEL_COUNT && value >= levels[level]) level++;
  return level == KZR_NW_LEVEL_COUNT ? -1 : level;
}
