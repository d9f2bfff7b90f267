/*
 * Checks a stream that stores integers and NUL-ended strings as Blowfish CBC ciphertext under a
 * key made from several parts and the machine's id. Helpers key a stream, write through it and
 * take its bytes, and a second stream with the same parts reads them back. FinalizeKey has to come
 * before the first value, since earlier writes are dropped and earlier reads throw. Output comes
 * in 8-byte blocks, and the tests follow the indexes across block boundaries, past the end and
 * into memory the caller owns.
 */
#include "blowfishstream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kzr_test_dirs.h"
#include "mybuffer.h"
#include "mycomputer.h"
#include "myhash.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string Hex(const unsigned char* p, unsigned n) {
  std::string out(2 * n, '\0');
  Bin2Ascii(p, static_cast<int>(n), out.data(), 0);
  return out;
}

// Each part goes in by its own SetKey call, and their order counts: the same two parts swapped
// give another key.
void Key(BlowfishStream& s, const std::vector<Bytes>& parts) {
  for (const Bytes& p : parts) s.SetKey(p.data(), static_cast<unsigned>(p.size()));
  s.FinalizeKey();
}

// Written bytes of a keyed stream after `write` ran on it.
template <typename F>
Bytes Write(const std::vector<Bytes>& parts, F write) {
  BlowfishStream s;
  Key(s, parts);
  write(s);
  // Content is called before WriteIndex, and the index then counts the padding too: 18 written
  // bytes come back as 24.
  unsigned char* p = s.Content();
  return Bytes(p, p + s.WriteIndex());
}

// Each test picks its own machine identity and leaves the host's behind.
class BlowfishStreamTest : public ::testing::Test {
 protected:
  // The id takes part in the key, so a fixed one makes the ciphertext independent of the host. The
  // Python model is given this same number.
  void SetUp() override { MyComputer::OverrideComputerId(0x0A0B0C0Du); }
  void TearDown() override { MyComputer::ClearComputerIdOverride(); }
  const std::vector<Bytes> kParts = {B("session-name"), B("downloaded")};
};

struct Record {
  uint32_t a = 0;
  std::string text;
  uint16_t b = 0;
  uint64_t c = 0;
  uint8_t d = 0;
};

// The plain bytes are 4 + 13 + 2 + 8 + 1 = 28, padded to 32. The 64-bit value lies at offsets 19
// to 26 and so crosses the block boundary at 24.
void WriteRecord(BlowfishStream& s) {
  s << 0xDEADBEEFu << std::string("hello stream") << static_cast<unsigned short>(0x1234)
    << 0x0102030405060708ull << static_cast<unsigned char>(0x99);
}

Record ReadRecord(BlowfishStream& s) {
  Record r;
  // uint64_t may be unsigned long, whose address does not convert to an unsigned long long
  // pointer, so the value passes through a local.
  unsigned long long c = 0;
  unsigned char d = 0;
  s >> &r.a >> &r.text >> &r.b >> &c >> &d;
  r.c = c;
  r.d = d;
  return r;
}

// The data is taken by value because SetBuffer gets a writable pointer; the caller's ciphertext
// stays as it was, and the copy outlives the reads.
Record ReadBack(const std::vector<Bytes>& parts, Bytes data) {
  BlowfishStream s;
  Key(s, parts);
  s.SetBuffer(data.data(), static_cast<unsigned>(data.size()));
  return ReadRecord(s);
}

}  // namespace

TEST_F(BlowfishStreamTest, BlockSizes) {
  struct Case {
    const char* name;
    void (*write)(BlowfishStream&);
    unsigned bytes;
  } cases[] = {
      {"empty stream", [](BlowfishStream&) {}, 0},
      {"u32 1 padded to one block", [](BlowfishStream& s) { s << 1u; }, 8},
      {"one u64 fills a block", [](BlowfishStream& s) { s << 1ull; }, 8},
      {"two u64", [](BlowfishStream& s) { s << 1ull << 2ull; }, 16},
      {"seven-byte text and NUL", [](BlowfishStream& s) { s << std::string("1234567"); }, 8},
      {"eight-byte text and NUL", [](BlowfishStream& s) { s << std::string("12345678"); }, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlowfishStream s;
    Key(s, kParts);
    c.write(s);
    s.PadAndFinalize();
    EXPECT_EQ(s.WriteIndex(), c.bytes);
    s.PadAndFinalize();  // nothing pending: no extra block
    EXPECT_EQ(s.WriteIndex(), c.bytes);
    EXPECT_EQ(s.Size(), c.bytes);
  }
}

TEST_F(BlowfishStreamTest, RoundTripsEveryTypeWithTwoAndThreeParts) {
  for (const auto& parts : {kParts, std::vector<Bytes>{B("name"), B("repo"), Bytes(20, 0xA5)}}) {
    Bytes data = Write(parts, WriteRecord);
    EXPECT_EQ(data.size() % 8, 0u);
    Record r = ReadBack(parts, data);
    EXPECT_EQ(r.a, 0xDEADBEEFu);
    EXPECT_EQ(r.text, "hello stream");
    EXPECT_EQ(r.b, 0x1234);
    EXPECT_EQ(r.c, 0x0102030405060708ull);
    EXPECT_EQ(r.d, 0x99);
  }
}

TEST_F(BlowfishStreamTest, OtherKeysOrMachinesReadGarbageWithoutError) {
  Bytes data = Write(kParts, WriteRecord);
  // Only the leading integer is read. Under a wrong key the text may have no NUL left in it, and a
  // string read would then throw instead of giving garbage.
  auto garbled = [&](const std::vector<Bytes>& parts) {
    Record r;
    EXPECT_NO_THROW({
      BlowfishStream s;
      Key(s, parts);
      Bytes copy = data;
      s.SetBuffer(copy.data(), static_cast<unsigned>(copy.size()));
      s >> &r.a;
    });
    return r.a != 0xDEADBEEFu;
  };
  EXPECT_TRUE(garbled({B("session-name"), B("downloaded!")}));
  EXPECT_TRUE(garbled({B("downloaded"), B("session-name")}));
  EXPECT_TRUE(garbled({B("session-name")}));
  // The id differs from the one used for writing in its lowest byte only. Putting the old id back
  // afterwards shows that the data itself was still readable.
  MyComputer::OverrideComputerId(0x0A0B0C0Eu);
  EXPECT_TRUE(garbled(kParts));
  MyComputer::OverrideComputerId(0x0A0B0C0Du);
  EXPECT_FALSE(garbled(kParts));
}

TEST_F(BlowfishStreamTest, MatchesIndependentBlowfishCbc) {
  struct Case {
    std::vector<Bytes> parts;
    std::string plain;
  } cases[] = {
      {{B("one part")}, std::string("\x01\0\0\0", 4)},
      {kParts, std::string("a text\0", 7) + std::string(23, 'z')},
      {kParts, std::string(64, '\x7F')},
  };
  for (const Case& c : cases) {
    Bytes out = Write(c.parts, [&](BlowfishStream& s) {
      // Byte by byte, the stream holds exactly the bytes of the plain text, here 4, 30 and 64 of
      // them, padded to 8, 32 and 64.
      for (char ch : c.plain) s << static_cast<unsigned char>(ch);
    });
    // Debian's interpreter, which carries the python3-pycryptodome package.
    std::string command = std::string("/usr/bin/python3 ") + kzr_test_source_dir() +
                          "/libtarvo/tests/blowfish_model.py " + std::to_string(0x0A0B0C0Du) + " " +
                          Hex(reinterpret_cast<const unsigned char*>(c.plain.data()),
                              static_cast<unsigned>(c.plain.size()));
    // The key parts follow the id and the plain text as separate arguments, in the order in which
    // Key sets them.
    for (const Bytes& p : c.parts) command += " " + Hex(p.data(), static_cast<unsigned>(p.size()));
    FILE* py = popen(command.c_str(), "r");
    ASSERT_NE(py, nullptr);
    // The longest ciphertext is 64 bytes, which makes 128 hex digits and a line feed, so one fgets
    // call takes in the whole line.
    char line[1024] = {};
    ASSERT_NE(fgets(line, sizeof(line), py), nullptr);
    ASSERT_EQ(pclose(py), 0);
    std::string expected(line);
    expected.erase(expected.find_last_not_of('\n') + 1);
    EXPECT_EQ(Hex(out.data(), static_cast<unsigned>(out.size())), expected);
  }
}

TEST_F(BlowfishStreamTest, StraddlingValueAndShortEnd) {
  // A u16 and a u32 across the boundary of blocks 0 and 1.
  Bytes data = Write(kParts, [](BlowfishStream& s) {
    s << 0x11223344u << static_cast<unsigned short>(7) << 0xCAFEBABEu << 5ull;
  });
  // The values take 4 + 2 + 4 + 8 = 18 bytes, at offsets 0, 4, 6 and 10, and the padding brings
  // them to 24. From offset 17 only 7 bytes are left for an 8-byte read.
  ASSERT_EQ(data.size(), 24u);
  BlowfishStream s;
  Key(s, kParts);
  s.SetBuffer(data.data(), static_cast<unsigned>(data.size()));
  unsigned a = 0, c = 0;
  unsigned short b = 0;
  s >> &a >> &b >> &c;
  EXPECT_EQ(c, 0xCAFEBABEu);
  EXPECT_EQ(s.ReadIndex(), 10u);
  unsigned long long d = 0;
  s >> &d;
  EXPECT_EQ(d, 5u);
  // 7 bytes of the last block's padding remain: a 64-bit read refuses and moves nothing.
  s.Seek(17);
  // EXPECT_THROW cannot look at the message, so the exception is caught by hand to compare its
  // text.
  try {
    s >> &d;
    FAIL() << "no exception";
  } catch (const BSException& e) {
    EXPECT_STREQ(e.what(),
                 "BlowfishStreamImpl::ScanInteger(tUInt64 *value): end of buffer reached while "
                 "looking for an integer value.");
  }
  EXPECT_EQ(s.ReadIndex(), 17u);
}

TEST_F(BlowfishStreamTest, StringsPastTheEndAndPartialLastBlock) {
  Bytes data = Write(kParts, [](BlowfishStream& s) { s << std::string("abcdefg"); });
  ASSERT_EQ(data.size(), 8u);
  // Three stored bytes past the last whole block stay as stored: no decryption, no NUL.
  data.insert(data.end(), {'x', 'y', 'z'});
  BlowfishStream s;
  Key(s, kParts);
  s.SetBuffer(data.data(), static_cast<unsigned>(data.size()));
  std::string text;
  s >> &text;
  EXPECT_EQ(text, "abcdefg");
  // The search for a NUL from offset 8 meets only x, y and z. It throws and leaves the read index
  // where it was.
  try {
    s >> &text;
    FAIL() << "no exception";
  } catch (const BSException& e) {
    EXPECT_STREQ(e.what(),
                 "BlowfishStreamImpl::ScanString: end of buffer reached while looking for end of "
                 "string.");
  }
  EXPECT_EQ(s.ReadIndex(), 8u);
  // Offset 11 is the very end, where not even an empty string can be read.
  s.Seek(11);
  EXPECT_THROW(s >> &text, BSException);
  unsigned char last = 0;
  s.Seek(10);
  s >> &last;
  EXPECT_EQ(last, 'z');
}

TEST_F(BlowfishStreamTest, NothingBeforeTheKeyIsFinalized) {
  BlowfishStream s;
  s << 1u << std::string("dropped");
  EXPECT_EQ(s.WriteIndex(), 0u);
  EXPECT_EQ(s.Content(), nullptr);
  unsigned char stored[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  s.SetBuffer(stored, 8);
  unsigned v = 0;
  EXPECT_THROW(s >> &v, BSException);
  EXPECT_EQ(s.ReadIndex(), 0u);
  // The refused read has not decrypted the caller's array in place either.
  EXPECT_EQ(stored[0], 1);
}

TEST_F(BlowfishStreamTest, CallerBytesNeverGrow) {
  unsigned char area[8] = {};
  BlowfishStream s(area, sizeof(area));
  Key(s, kParts);
  s << 1u << 2u << 3u;  // the third value has no room and is dropped
  EXPECT_EQ(s.WriteIndex(), 8u);
  EXPECT_EQ(s.Size(), 8u);
  EXPECT_EQ(s.Content(), area);
  Bytes data(area, area + 8);
  BlowfishStream r;
  Key(r, kParts);
  r.SetBuffer(data.data(), 8);
  unsigned a = 0, b = 0;
  r >> &a >> &b;
  EXPECT_EQ(a + b, 3u);
}
