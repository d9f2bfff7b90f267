/*
 * Checks the hex conversions, the checksum, the string hashes and the MD5 digest against fixed
 * values, against formulas written out in the tests and, for the checksum, against the system's
 * cksum command. The tests do not depend on each other's results. Two of the hex helpers hand out
 * storage they own and use again, so their tests compare pointers as well as text.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>

#include "myhash.h"
#include "tarvo_test_util.h"

TEST(HexText, ConvertsBothWays) {
  const unsigned char bytes[] = {0x00, 0x7F, 0xFF};
  // Two digits for each of three bytes plus the terminator. The call with length 0 must still
  // write the terminator, or the old text would show.
  char out[7];
  Bin2Ascii(bytes, 3, out, 0);
  EXPECT_STREQ(out, "007fff");
  Bin2Ascii(bytes, 3, out, 1);
  EXPECT_STREQ(out, "007FFF");
  Bin2Ascii(bytes, 0, out, 1);
  EXPECT_STREQ(out, "");
  // A character that is not a hex digit counts as 0 in its place and does not spoil the other
  // digit.
  EXPECT_EQ(Hex2Byte("G1"), 0x01);
  EXPECT_EQ(Hex2Byte("1G"), 0x10);
  EXPECT_EQ(Hex2Byte("ff"), 0xFF);
  // The first digit sits in the low byte, so on a little-endian machine storing the 16-bit value
  // writes "ab" in reading order.
  uint16_t pair = Byte2Hex(0xAB, 0);
  EXPECT_EQ(pair & 0xFF, 'a');
  EXPECT_EQ(pair >> 8, 'b');
  unsigned char back[3];
  Ascii2Bin(back, 3, "007FfF");
  EXPECT_EQ(std::memcmp(back, bytes, 3), 0);
}

TEST(HexText, SharedBufferIsReusedWhenLongEnough) {
  const unsigned char data[] = {1, 2, 3, 4};
  const char* first = sBin2Ascii(data, 4);
  EXPECT_STREQ(first, "01020304");
  const char* second = sBin2Ascii(data, 2);
  // The same pointer comes back, so the text from the first call is gone once the second returns.
  // A caller that needs both has to copy the first.
  EXPECT_EQ(first, second);
  EXPECT_STREQ(second, "0102");
}

TEST(HexText, DumpRingHasFiftySlots) {
  const unsigned char data[] = {0xAB, 0xCD};
  const char* first = hex_dump(data, 2);
  EXPECT_STREQ(first, "ABCD");
  std::set<const char*> seen{first};
  // The first call and these 49 fill 50 different slots, so a result stays intact for the next 49
  // calls.
  for (int i = 0; i < 49; ++i) seen.insert(hex_dump(data, 1));
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_EQ(hex_dump(data, 2), first);  // the 51st call reuses the first slot
}

TEST(Cksum, MatchesThePosixCommand) {
  EXPECT_EQ(cksum("", 0), 0xFFFFFFFFu);
  EXPECT_EQ(cksum("abc", 3), 1219131554u);
  std::string data;
  for (int i = 0; i < 70000; ++i) data.push_back(static_cast<char>(i * 31 + 7));
  // The running value of the first 1000 bytes is passed into the second call, and the total length
  // goes in only at the end. 70000 is 0x11170, so the length that the checksum covers takes three
  // bytes.
  EXPECT_EQ(final_cksum(data.size(), partial_cksum(data.data() + 1000, data.size() - 1000,
                                                   partial_cksum(data.data(), 1000, 0))),
            cksum(data.data(), data.size()));
  ScratchDir dir;
  WriteWholeFile(dir.file("in"), data);
  std::string command = "cksum < " + dir.file("in");
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  unsigned long expected = 0;
  ASSERT_EQ(fscanf(p, "%lu", &expected), 1);
  pclose(p);
  EXPECT_EQ(cksum(data.data(), data.size()), expected);
}

TEST(StringHashes, InitialValuesAndKnownResults) {
  EXPECT_EQ(JSHash("", 0), 1315423911u);
  EXPECT_EQ(DJBHash("", 0), 5381u);
  EXPECT_EQ(DEKHash("", 0), 0u);
  EXPECT_EQ(APHash("", 0), 0u);
  // Written out step by step: each character is added after multiplying by 33, starting from 5381.
  EXPECT_EQ(DJBHash("ab", 2), (5381u * 33 + 'a') * 33 + 'b');
  EXPECT_EQ(BKDRHash("ab", 2), 'a' * 131u + 'b');
  EXPECT_EQ(BPHash("ab", 2), ('a' << 7) ^ 'b');
  // The start value is 0, so after 'a' the hash is just 'a'; the next step multiplies by the
  // constant before it XORs in 'b'.
  EXPECT_EQ(FNVHash(reinterpret_cast<const unsigned char*>("ab"), 2), ('a' * 0x811C9DC5u) ^ 'b');
  EXPECT_EQ(RSHash("a", 1), static_cast<uint32_t>('a'));
  EXPECT_EQ(SDBMHash("a", 1), static_cast<uint32_t>('a'));
  EXPECT_EQ(PJWHash("a", 1), static_cast<uint32_t>('a'));
  EXPECT_EQ(ELFHash("a", 1), static_cast<uint32_t>('a'));
  // Bytes are unsigned and the parity of the index matters.
  EXPECT_NE(APHash("xa", 2), APHash("ax", 2));
  // The byte must enter as 255; read as a signed char it would be -1 and change the sum.
  EXPECT_EQ(JSHash("\xff", 1), 1315423911u ^ ((1315423911u << 5) + 255u + (1315423911u >> 2)));
  // Long inputs bring the top-bit folding of PJW and ELF into play; they agree by construction.
  std::string longer(40, 'z');
  EXPECT_EQ(PJWHash(longer.data(), 40), ELFHash(longer.data(), 40));
}

TEST(StringHashes, Hash6432ShiftAndMyHash) {
  uint64_t zero = 0;
  // k = 2^64 - 1 after the first step; worked through by hand below.
  uint64_t k = ~0ULL;
  k ^= k >> 31;
  k *= 21;
  k ^= k >> 11;
  k += k << 6;
  k ^= k >> 22;
  EXPECT_EQ(hash6432shift(&zero), static_cast<uint32_t>(k));
  // MyHash only reads the bytes it is given: a 3-byte text with no terminator is fine.
  auto folded_md5 = [](const char* text, unsigned len) {
    // Adds the 16 digest bytes in four columns modulo 256 and reads the four sums as a
    // little-endian number. Only d[0] to d[3] are overwritten, so the bytes still to be added stay
    // intact.
    unsigned char d[16];
    md5_digest(text, len, d);
    for (int i = 0; i < 4; ++i)
      d[i] = static_cast<unsigned char>(d[i] + d[i + 4] + d[i + 8] + d[i + 12]);
    return d[0] | d[1] << 8 | d[2] << 16 | static_cast<uint32_t>(d[3]) << 24;
  };
  const char digits[3] = {'4', '2', '7'};
  // The leading digits count as a number, 427, which is added to the folded digest.
  EXPECT_EQ(MyHash(digits, 3), 427u + folded_md5(digits, 3));
  // The number is read from the first 16 characters only.
  const uint64_t n = 1234567890123456ULL;
  // The 16-digit number does not fit in 32 bits, so its low and high halves are added separately.
  // The digest still covers all 20 characters.
  EXPECT_EQ(MyHash("12345678901234567890", 20), static_cast<uint32_t>(n) +
                                                    static_cast<uint32_t>(n >> 32) +
                                                    folded_md5("12345678901234567890", 20));
  // Without leading digits the number adds nothing and the folded digest is the whole result.
  EXPECT_EQ(MyHash("abc", 3), folded_md5("abc", 3));
}

TEST(Md5, KnownDigest) {
  unsigned char d[16];
  md5_digest("abc", 3, d);
  char text[33];
  Bin2Ascii(d, 16, text, 0);
  EXPECT_STREQ(text, "900150983cd24fb0d6963f7d28e17f72");
}
