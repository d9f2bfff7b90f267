/*
 * Checks the text conversions for IPv4, MAC, SIM identities and lists, mostly through tables that
 * pair an input with its return code and result. Output variables and buffers are filled with a
 * marker before a call, so a refused input can be shown to leave them as they were. Where a text
 * is in plain form, the parsed address is printed again and compared with the input. The two SIM
 * helpers wrap the C buffers so the decoding tests can compare strings.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_conv.h"

namespace {

TEST(Conv, Ipv4TextParsesExactlyFourParts) {
  struct {
    const char* text;
    int rc;
    uint32_t value;
  } cases[] = {
      {"192.168.1.1", 0, 0xc0a80101},
      {"0.0.0.0", 0, 0},
      {"255.255.255.255", 0, 0xffffffff},
      {" 10.+1.2.3", 0, 0x0a010203},
      {"1..2.3", 0, 0x01000203},
      {"1.2.3", -1, 0},
      {"1.2.3.4.5", -1, 0},
      {"1.2.3.256", -1, 0},
      {"1.2.3.-1", -1, 0},
      {"1.2.3.4x", -1, 0},
      {"1.2.3.4.", -1, 0},
      {"", -1, 0},
      {"99999999999999999999.1.1.1", -1, 0},
  };
  for (const auto& c : cases) {
    uint32_t v = 0x5a5a5a5a;
    EXPECT_EQ(kzr_ipv4_str_to_u32(c.text, &v), c.rc) << c.text;
    EXPECT_EQ(v, c.rc == 0 ? c.value : 0x5a5a5a5au) << c.text;
    if (c.rc == 0 && c.text[0] != ' ' && !strstr(c.text, "..")) {
      char buf[KZR_IPV4_TEXT_SIZE];
      EXPECT_EQ(kzr_ipv4_u32_to_str(v, buf), static_cast<int>(strlen(c.text)));
      EXPECT_STREQ(buf, c.text);
    }
  }
}

TEST(Conv, AddressAndHostNameChecks) {
  const struct {
    const char* text;
    bool address, host;
  } cases[] = {
      {"192.168.1.1", true, true},
      {"2001:db8::1", true, false},
      {"::1", true, false},
      {"my-router.example", false, true},
      {"1.2.3.4;reboot", false, false},
      {"a b", false, false},
      {"-f", false, false},
      {"host\n", false, false},
      {"", false, false},
      {"a'b", false, false},
      {"1.2.3.256", false, true},
      {"x/conf-file=/etc/x", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kzr_ip_address_valid(c.text), c.address) << c.text;
    EXPECT_EQ(kzr_host_name_valid(c.text, 31), c.host) << c.text;
  }
  EXPECT_FALSE(kzr_ip_address_valid(nullptr));
  EXPECT_TRUE(kzr_host_name_valid(std::string(31, 'a'), 31));
  EXPECT_FALSE(kzr_host_name_valid(std::string(32, 'a'), 31));
}

TEST(Conv, MacTextTakesTheLow48BitsMostSignificantFirst) {
  char buf[KZR_MAC_TEXT_SIZE];
  // The top 16 bits, 0xffff here, are dropped; 17 is six digit pairs and five colons.
  EXPECT_EQ(kzr_mac_u64_to_str(0xffff001122aabbccull, buf), 17);
  EXPECT_STREQ(buf, "00:11:22:aa:bb:cc");
}

std::string iccid(const std::vector<uint8_t>& raw, uint32_t out_len = 32) {
  char out[32];
  memset(out, '#', sizeof out);
  out[31] = '\0';
  kzr_oem_iccid_decode(raw.data(), out, out_len);
  return out;
}

std::string imsi(const std::vector<uint8_t>& raw, uint32_t out_len = 32) {
  char out[32];
  memset(out, '#', sizeof out);
  out[31] = '\0';
  kzr_oem_imsi_decode(raw.data(), out, out_len);
  return out;
}

TEST(Conv, SimIdentitiesDecodeNibblesAndDropFillers) {
  // Low nibble first: 0x98 gives "89", and the closing 0xf2 gives "2" with the f dropped, so 19
  // digits result.
  EXPECT_EQ(iccid({0x98, 0x10, 0x32, 0x54, 0x76, 0x98, 0x10, 0x32, 0x54, 0xf2}),
            "8901234567890123452");
  EXPECT_EQ(iccid({0x98, 0x10, 0x32, 0x54, 0x76, 0x98, 0x10, 0x32, 0x54, 0x76}),
            "89012345678901234567");
  std::string untouched(31, '#');
  // Ten bytes hold 20 digits, which need 21 characters with the terminator, so a length of 20 is
  // refused.
  EXPECT_EQ(iccid(std::vector<uint8_t>(10, 0x11), 20), untouched);

  // 460 01 1234567890 (15 digits): type/parity 9 in the first low nibble.
  EXPECT_EQ(imsi({8, 0x49, 0x06, 0x10, 0x21, 0x43, 0x65, 0x87, 0x09}), "460011234567890");
  // The first byte counts the bytes that follow; with one byte, the low nibble 9 is skipped and
  // "3" remains.
  EXPECT_EQ(imsi({1, 0x39}), "3");
  EXPECT_EQ(imsi({0, 0x39}), untouched);
  EXPECT_EQ(imsi({8, 0x49, 0x06, 0x10, 0x21, 0x43, 0x65, 0x87, 0x09}, 15), untouched);
  kzr_oem_imsi_decode(nullptr, nullptr, 0);  // only logs
}

TEST(Conv, ListSplitKeepsWordCharactersWithinItsLimits) {
  struct {
    std::string text;
    int rows;
    int rc;
    std::vector<std::string> want;
  } cases[] = {
      {" en , zh-cn,,fr_FR ,", 20, 0, {"en", "zhcn", "fr_FR"}},
      {"", 20, 0, {}},
      {std::string(31, 'a') + ",b", 20, 0, {std::string(31, 'a'), "b"}},
      {std::string(32, 'a'), 20, -1, {}},
      {"a,b,c", 2, -1, {}},
      {"a,b,,", 2, 0, {"a", "b"}},
  };
  for (const auto& c : cases) {
    char rows[20][KZR_SPLIT_ROW_SIZE] = {};
    int count = -7;
    EXPECT_EQ(kzr_string_split_and_skip_space(c.text.c_str(), ',', rows, c.rows, &count), c.rc)
        << c.text;
    if (c.rc != 0) {
      EXPECT_EQ(count, -7);
      continue;
    }
    std::vector<std::string> got(rows, rows + count);
    EXPECT_EQ(got, c.want) << c.text;
  }
  std::string many;
  // One item more than the 20 rows: refused, not cut short.
  for (int i = 0; i < 21; i++) many += "c" + std::to_string(i) + ",";
  char rows[20][KZR_SPLIT_ROW_SIZE] = {};
  int count;
  EXPECT_EQ(kzr_string_split_and_skip_space(many.c_str(), ',', rows, 20, &count), -1);
  EXPECT_EQ(kzr_string_split_and_skip_space(nullptr, ',', rows, 20, &count), -1);
}

}  // namespace
