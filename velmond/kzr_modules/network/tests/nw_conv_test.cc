// The network module's value conversions and the unpacking of a network description.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kzr_modules/network/kzr_nw.h"

namespace {

// The combined modes are unions of the single ones: mode 4 is 0x04 with 0x10, and mode 0 is all
// three of 0x04, 0x08 and 0x10. On the way back a mask must match exactly, so 0x1F gives 255
// although it contains known masks. Modes 9, 10 and 11 all map to 0, which returns as 10, so those
// do not all round trip.
TEST(NwConv, ModeMasksBothWays) {
  const struct {
    uint32_t mode;
    uint16_t mask;
  } to_mask[] = {{0, 0x1C}, {1, 0x04}, {2, 0x08},    {3, 0x10},    {4, 0x14},
                 {5, 0x18}, {6, 0x0C}, {7, 0x03},    {8, 0x13},    {9, 0},
                 {10, 0},   {11, 0},   {12, 0xFFFF}, {255, 0xFFFF}};
  for (const auto& c : to_mask)
    EXPECT_EQ(kzr_nw_convert_to_nas_mode_pref(c.mode), c.mask) << c.mode;
  const struct {
    uint16_t mask;
    int32_t mode;
  } to_mode[] = {{0x1C, 0}, {0x0C, 6}, {0x13, 8}, {0x20, 255}, {0, 10}, {0x1F, 255}};
  for (const auto& c : to_mode) EXPECT_EQ(kzr_nw_convert_to_oem_nw_mode(c.mask), c.mode) << c.mask;
}

TEST(NwConv, EveryBandRowRoundTripsAndMixedMasksMatchNone) {
  // The 26 configuration numbers that have a row. The numbering has gaps, 18 to 22 among them,
  // which the second loop checks.
  const int32_t confs[] = {0,  1,  2,  3,  4,  5,  6,  26, 7,  8,  27, 9,  10,
                           28, 29, 16, 11, 12, 30, 13, 17, 14, 15, 23, 24, 25};
  for (int32_t conf : confs) {
    const kzr_nw_band_row* row = kzr_nw_convert_found_band_conf_index(conf);
    // An assertion and not an expectation, because the next lines dereference the row.
    ASSERT_NE(row, nullptr) << conf;
    EXPECT_EQ(row->band_conf, conf);
    // The row is found again by both masks together. Two rows with the same pair of masks would
    // fail here, as the lookup can return only one number for them.
    EXPECT_EQ(kzr_nw_convert_nas_band_type(kzr_nw_band_row_gw_pref(row), row->lte_band_pref), conf);
  }
  for (int32_t conf : {18, 19, 20, 21, 22, 31, 255, -1})
    EXPECT_EQ(kzr_nw_convert_found_band_conf_index(conf), nullptr) << conf;
  // Each piece of a row holds only its own bits.
  const kzr_nw_band_row* all = kzr_nw_convert_found_band_conf_index(0);
  EXPECT_EQ(all->band_pref_0_15, (1u << 7) | (1u << 8));
  // The piece for bits 32 to 63 counts from its own start, so bit 49 of the full mask is bit 17
  // here.
  EXPECT_EQ(all->band_pref_32_63, 1u << (49 - 32));
  // LTE bands are counted from 1 and mask bits from 0, so band 8 is bit 7.
  EXPECT_EQ(kzr_nw_convert_found_band_conf_index(12)->lte_band_pref, uint64_t{1} << 7);  // band 8
  // Bit 7 alone is configuration 4; with a single LTE bit added it matches no row and gives 255.
  // Both masks have to be equal, and containing a row's bits is not enough.
  EXPECT_EQ(kzr_nw_convert_nas_band_type(1u << 7, 0), 4);
  EXPECT_EQ(kzr_nw_convert_nas_band_type(1u << 7, 1), 255);
  EXPECT_EQ(kzr_nw_convert_nas_band_type(~uint64_t{0}, ~uint64_t{0}), 255);
}

TEST(NwConv, ScanTypesAndStatusBytes) {
  // The index is the mode, and the values combine the bits 1, 2 and 4: mode 4 gives 0x05, which is
  // 1 with 4. Modes outside 0 to 6 give 0.
  const uint8_t types[] = {0x07, 0x01, 0x02, 0x04, 0x05, 0x06, 0x03};
  for (int32_t m = 0; m < 7; m++) EXPECT_EQ(kzr_nw_convert_to_nas_nw_type(m), types[m]);
  for (int32_t m : {7, 9, 10, 255, -1}) EXPECT_EQ(kzr_nw_convert_to_nas_nw_type(m), 0) << m;
  // Pairs of rows differ in one bit to show what it decides. 0x01 gives 2 but 0x11, with bit 4
  // added, gives 3; 0x02 gives 3 but 0x22, with bit 5 added, gives 1.
  const struct {
    uint8_t byte;
    int32_t status;
  } statuses[] = {{0x25, 2}, {0x1A, 3}, {0x2A, 1}, {0x00, 3},
                  {0x11, 3}, {0x01, 2}, {0x22, 1}, {0x02, 3}};
  for (const auto& c : statuses) EXPECT_EQ(kzr_nw_convert_nw_status(c.byte), c.status) << +c.byte;
}

TEST(NwConv, NetworkTypeFromCapabilitiesAndHsStatus) {
  // With two capabilities, the UMTS result comes from the second and the LTE result from the
  // first. The array {5, 16} shows it: UMTS gets -1 because of the 16, LTE gets 5. An empty list
  // gives -1 as well.
  const uint32_t umts[] = {5, 12}, lte[] = {11, 5}, high[] = {5, 16};
  EXPECT_EQ(kzr_nw_pick_nw_type(NW_RAT_UMTS, umts, 2), 12);
  EXPECT_EQ(kzr_nw_pick_nw_type(NW_RAT_LTE, lte, 2), 11);
  EXPECT_EQ(kzr_nw_pick_nw_type(NW_RAT_UMTS, high, 2), -1);
  EXPECT_EQ(kzr_nw_pick_nw_type(NW_RAT_LTE, high, 2), 5);
  EXPECT_EQ(kzr_nw_pick_nw_type(NW_RAT_LTE, lte, 0), -1);
  // Only the types 3, 4 and 5 are refined here; 2, 11 and -1 come back unchanged even with a
  // status that would otherwise give 13. The statuses 0 and 10 leave type 5 as it is.
  const struct {
    int32_t type;
    uint32_t hs;
    int32_t refined;
  } hs[] = {{5, 1, 3},  {5, 2, 4},  {5, 3, 4}, {4, 4, 12}, {3, 5, 12},  {5, 8, 12}, {5, 9, 12},
            {5, 6, 13}, {5, 7, 13}, {5, 0, 5}, {5, 10, 5}, {11, 6, 11}, {2, 6, 2},  {-1, 6, -1}};
  for (const auto& c : hs) EXPECT_EQ(kzr_nw_refine_nw_type(c.type, c.hs), c.refined);
}

TEST(NwConv, FullServiceRule) {
  // Setting 1 looks at the circuit side, 2 at the packet side and 3 needs both to be 1. Setting 7
  // shows that a value outside these passes even when both are 2.
  const struct {
    uint32_t setting;
    int32_t cs, ps, result;
  } cases[] = {{1, 1, 2, 1}, {1, 2, 1, 0}, {2, 2, 1, 1}, {2, 1, 2, 0},
               {3, 1, 1, 1}, {3, 1, 2, 0}, {3, 2, 1, 0}, {7, 2, 2, 1}};
  for (const auto& c : cases) {
    kzr_nw_set_level_config(c.setting, 0, "", "");
    EXPECT_EQ(kzr_nw_judge_full_service(1, c.cs, c.ps), c.result) << c.setting;
  }
  // The level configuration outlives the test, so it is put back to the defaults for whatever runs
  // next.
  kzr_nw_set_level_config(0, 0, "", "");
}

TEST(NwConv, SignalLevelsAtTheEdgesOfBothThresholdSets) {
  kzr_nw_set_level_config(0, 0, "", "");
  // Values stand in pairs around each threshold, which belongs to the level above it: on LTE -115
  // is level 0 and -114 is level 1. The upper limit is exclusive, so -43 on LTE and 0 elsewhere
  // give -1, not level 5.
  const struct {
    int32_t v;
    bool lte;
    int32_t level;
  } defaults[] = {{-115, true, 0},  {-114, true, 1},  {-105, true, 1},  {-104, true, 2},
                  {-100, true, 2},  {-99, true, 3},   {-93, true, 3},   {-92, true, 4},
                  {-87, true, 4},   {-86, true, 5},   {-44, true, 5},   {-43, true, -1},
                  {-129, false, 0}, {-128, false, 1}, {-100, false, 1}, {-99, false, 2},
                  {-91, false, 2},  {-90, false, 3},  {-83, false, 3},  {-82, false, 4},
                  {-73, false, 4},  {-72, false, 5},  {-1, false, 5},   {0, false, -1}};
  for (const auto& c : defaults)
    EXPECT_EQ(kzr_nw_convert_nw_sig_level(c.v, c.lte), c.level) << c.v << " lte " << c.lte;
  // Configured: -120, -110, -100, then the defaults -92, -86, -43.
  kzr_nw_set_level_config(0, 1, "120,110,100", "");
  // The configured numbers are written without a sign and count as negative: "120" is the
  // threshold -120. Three entries replace the first three thresholds only, so -92 still starts
  // level 4.
  for (auto [v, level] : {std::pair{-121, 0},
                          {-120, 1},
                          {-111, 1},
                          {-110, 2},
                          {-101, 2},
                          {-100, 3},
                          {-93, 3},
                          {-92, 4},
                          {-86, 5},
                          {-43, -1}})
    EXPECT_EQ(kzr_nw_convert_nw_sig_level(v, true), level) << v;
  EXPECT_EQ(kzr_nw_convert_nw_sig_level(-100, false), 1);  // the other list keeps its defaults
  // Without the switch, or with a text that begins with a space, the defaults stand.
  kzr_nw_set_level_config(0, 0, "120,110,100", "");
  // -110 tells the two lists apart: the defaults make it level 1, the configured list would make
  // it level 2.
  EXPECT_EQ(kzr_nw_convert_nw_sig_level(-110, true), 1);
  kzr_nw_set_level_config(0, 1, " 120,110", "");
  EXPECT_EQ(kzr_nw_convert_nw_sig_level(-110, true), 1);
  kzr_nw_set_level_config(0, 0, "", "");
}

TEST(NwConv, LevelListKeepsSixEntriesOfSixCharacters) {
  // Seven bytes for each slot: six characters and the terminator.
  char slots[KZR_NW_LEVEL_COUNT][7];
  int count = 0;
  EXPECT_EQ(kzr_nw_split_level_list(nullptr, slots, &count), -1);
  // The count is set to zero before each call, so that each expectation speaks of that call alone.
  count = 0;
  EXPECT_EQ(kzr_nw_split_level_list("1,22,333", slots, &count), 0);
  EXPECT_EQ(count, 3);
  EXPECT_STREQ(slots[2], "333");
  count = 0;
  EXPECT_EQ(kzr_nw_split_level_list("1,2 3,4", slots, &count), 0);  // stops at the space
  EXPECT_EQ(count, 2);
  count = 0;
  EXPECT_EQ(kzr_nw_split_level_list("1234567890,,5", slots, &count), 0);
  // The empty text between two commas counts as an entry of its own, hence three, and the
  // over-long first entry is cut to six characters without affecting those after it.
  EXPECT_EQ(count, 3);
  EXPECT_STREQ(slots[0], "123456");
  EXPECT_STREQ(slots[1], "");
  // 33 entries (what the stored text's splitter would take) fill six slots, no more.
  std::string many;
  for (int i = 0; i < 33; i++) many += (i ? "," : "") + std::to_string(i);
  count = 0;
  // Too many entries is an error, yet the first six are kept and counted. The numbers start at 0,
  // so the last slot holds "5".
  EXPECT_EQ(kzr_nw_split_level_list(many.c_str(), slots, &count), -1);
  EXPECT_EQ(count, KZR_NW_LEVEL_COUNT);
  EXPECT_STREQ(slots[5], "5");
}

// A description as the modem packs it.
std::string packed(std::initializer_list<std::string> parts) {
  // The parts are joined as strings so that zero length bytes survive; those are passed as
  // std::string(1, '\0'), since a literal holding only a zero would convert to an empty string.
  // Lengths and names are separate literals because a hex escape would swallow a following letter
  // such as the A of "Abc".
  std::string d;
  for (const auto& p : parts) d += p;
  return d;
}

TEST(NwConv, DescriptionUnpacksShortLongAndProviderNames) {
  const std::string four = "Kzr4";
  // Each description holds the short, long and provider name in that order, each behind its length
  // byte, with '$' for a missing one. A missing short name is taken from the long one, but an
  // empty long name stays empty. The provider name is replaced only when the description brings
  // one.
  struct Case {
    std::string desc;
    const char *short_name, *long_name, *spn;
  } cases[] = {
      {packed({"$", "\x04", four, "$"}), "Kzr4", "Kzr4", "old spn"},
      {packed({"\x03", "Abc", std::string(1, '\0'), std::string(1, '\0')}), "Abc", "", "old spn"},
      {packed({"\x02", "Ab", "\x03", "Xyz", "\x02", "Sp"}), "Ab", "Xyz", "Sp"},
      {packed({"$", "$", "$"}), "", "", "old spn"},
      // A length that runs past the end takes what is there.
      {packed({"$", "\x09", "Abc"}), "Abc", "Abc", "old spn"},
  };
  for (const auto& c : cases) {
    kzr_nw_sys_info s = {};
    // The fields start with old texts so that a cleared field can be told from one left alone.
    strcpy(s.short_name, "old short");
    strcpy(s.long_name, "old long");
    strcpy(s.spn_name, "old spn");
    char desc[256] = {};
    memcpy(desc, c.desc.data(), c.desc.size());
    kzr_nw_unpack_description(desc, c.desc.size(), &s);
    EXPECT_STREQ(s.short_name, c.short_name) << c.desc;
    EXPECT_STREQ(s.long_name, c.long_name) << c.desc;
    EXPECT_STREQ(s.spn_name, c.spn) << c.desc;
  }
  // '$' is 36: a name of 36 bytes cannot be carried and reads as none.
  kzr_nw_sys_info s = {};
  std::string name36(36, 'n');
  std::string d = packed({"$", std::string(1, '$'), name36});
  kzr_nw_unpack_description(d.data(), d.size(), &s);
  EXPECT_STREQ(s.long_name, "");
}

TEST(NwConv, DescriptionNamesStayInTheirFields) {
  // Long names of 255 bytes each: every field is cut at 254 and terminated.
  char desc[256];
  memset(desc, 'x', sizeof desc);
  desc[0] = static_cast<char>(255);
  // Filling the structure with 'y' leaves no terminator anywhere, so strlen gives the expected
  // length only if the unpacking wrote one itself.
  kzr_nw_sys_info s;
  memset(&s, 'y', sizeof s);
  kzr_nw_unpack_description(desc, sizeof desc, &s);
  EXPECT_EQ(strlen(s.short_name), 254u);
  EXPECT_EQ(strlen(s.long_name), 0u);  // the description ended inside the short name
  // The marker, the length byte and 254 characters fill the 256 bytes exactly. The short name is
  // missing, so the long one is copied into it and both reach the full 254.
  char two[256] = {'$', static_cast<char>(254)};
  memset(two + 2, 'z', 254);
  kzr_nw_unpack_description(two, sizeof two, &s);
  EXPECT_EQ(strlen(s.long_name), 254u);
  EXPECT_EQ(strlen(s.short_name), 254u);
}

}  // namespace
