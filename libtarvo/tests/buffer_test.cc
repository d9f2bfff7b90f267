/*
 * Checks two byte containers. Buffer writes little-endian integers and NUL-ended strings at one
 * index and reads them back at another; a value that does not fit fixed memory is dropped, and a
 * read at the end leaves its target alone instead of throwing. ChunkBuffer holds up to 307200
 * bytes and keeps its MD5 digest until the content is changed through its own methods.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "chunkbuffer.h"
#include "mybuffer.h"
#include "myhash.h"

TEST(Buffer, WritesLittleEndianValuesAndStrings) {
  Buffer b;
  b << 0x01020304u << static_cast<unsigned short>(0x0506) << std::string("ab");
  const unsigned char expected[] = {4, 3, 2, 1, 6, 5, 'a', 'b', 0};
  ASSERT_EQ(b.Size(), 9u);
  EXPECT_EQ(b.WriteIndex(), 9u);
  EXPECT_EQ(std::memcmp(b.Content(), expected, 9), 0);
  unsigned v = 0;
  unsigned short s = 0;
  std::string text;
  b >> &v >> &s >> &text;
  EXPECT_EQ(v, 0x01020304u);
  EXPECT_EQ(s, 0x0506);
  EXPECT_EQ(text, "ab");
  unsigned untouched = 77;
  b >> &untouched;
  EXPECT_EQ(untouched, 77u);
  EXPECT_EQ(b.ReadIndex(), 9u);
  // Offset 9 is one past the last byte; indexing there yields 255.
  EXPECT_EQ(b[9], 255);
}

TEST(Buffer, SixtyFourBitAndEmptyStringRoundTrip) {
  Buffer b;
  b << 0x1122334455667788ULL << std::string() << static_cast<unsigned char>(9);
  EXPECT_EQ(b.Size(), 10u);
  unsigned long long big = 0;
  // The target starts non-empty, so the read has to clear it to pass.
  std::string empty = "x";
  unsigned char c = 0;
  b >> &big >> &empty >> &c;
  EXPECT_EQ(big, 0x1122334455667788ULL);
  EXPECT_EQ(empty, "");
  EXPECT_EQ(c, 9);
}

TEST(Buffer, FixedExternalMemoryDropsWhatDoesNotFit) {
  unsigned char mem[4] = {9, 9, 9, 9};
  Buffer b(mem, 4);
  b << 7u << 8u;
  EXPECT_EQ(b.WriteIndex(), 4u);
  EXPECT_EQ(mem[0], 7);
  // Clear resets the index but leaves the caller's memory alone. The seek to 5 then lies past the
  // 4 bytes and is ignored.
  b.Clear();
  EXPECT_EQ(b.WriteIndex(), 0u);
  EXPECT_EQ(mem[0], 7);
  b.Seek(5);
  EXPECT_EQ(b.ReadIndex(), 0u);
  Buffer owned(3);
  // A string goes in whole or not at all: no part of the text is left behind without its NUL.
  owned << std::string("abc");  // needs 4 bytes
  EXPECT_EQ(owned.WriteIndex(), 0u);
}

TEST(Buffer, StringReadsNeverPassTheSize) {
  unsigned char mem[3] = {'x', 'y', 'z'};  // no terminator
  Buffer b(mem, 3);
  std::string text = "old";
  b >> &text;
  EXPECT_EQ(text, "xyz");
  EXPECT_EQ(b.ReadIndex(), 3u);
  text = "kept";
  b >> &text;
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(b.ReadIndex(), 3u);
}

TEST(Buffer, SeekBackThenGrowFromTheOldEnd) {
  Buffer b;
  b << 1u << 2u;
  b.Seek(6);
  b << 3u;  // two bytes overwrite, grows by four from size 8
  // The write at offset 6 ends at 6 + 4 = 10, while the size becomes 8 + 4 = 12, so size and write
  // index part here.
  EXPECT_EQ(b.Size(), 12u);
  EXPECT_EQ(b.WriteIndex(), 10u);
  b.Seek(0);
  EXPECT_EQ(b.ReadIndex(), 0u);
}

TEST(Buffer, HexContent) {
  Buffer b;
  EXPECT_STREQ(b.AsciiHexContent(), "");
  b << static_cast<unsigned char>(0) << static_cast<unsigned char>(171);
  EXPECT_STREQ(b.AsciiHexContent(), "00AB");
}

TEST(ChunkBuffer, AcceptsUpToCapacityAndCachesTheDigest) {
  ChunkBuffer chunk(nullptr);
  std::vector<unsigned char> data(307201, 'a');
  chunk.set_content(data.data(), 3);
  // One byte over the capacity: the call is refused and the earlier three bytes stay.
  chunk.set_content(data.data(), 307201);
  EXPECT_EQ(chunk.content_size(), 3u);
  unsigned char digest[16];
  chunk.GetCheckSum(digest);
  unsigned char expected[16];
  md5_digest("aaa", 3, expected);
  EXPECT_EQ(std::memcmp(digest, expected, 16), 0);
  chunk.Content()[0] = 'b';  // bypasses SetValue: the cached digest stays
  chunk.GetCheckSum(digest);
  EXPECT_EQ(std::memcmp(digest, expected, 16), 0);
  chunk.SetValue(0, 'a');
  chunk.SetValue(307200, 'z');
  EXPECT_EQ(chunk.GetValue(307200), 0);
  // SetValue has dropped the cached digest by now, so this direct change is seen by the next
  // GetCheckSum.
  chunk.Content()[1] = 'c';
  chunk.GetCheckSum(digest);
  md5_digest("aca", 3, expected);
  EXPECT_EQ(std::memcmp(digest, expected, 16), 0);
  chunk.set_content(data.data(), 307200);
  EXPECT_EQ(chunk.content_size(), 307200u);
  ChunkBuffer copy(chunk);
  EXPECT_EQ(copy.content_size(), 307200u);
  EXPECT_EQ(copy.GetValue(307199), 'a');
}
