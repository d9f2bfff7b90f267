/*
 * Checks the signed challenge used for authentication, the key table behind it, and the encryption
 * and escaping helpers. A challenge is 620 bytes: a length, a 512-byte encrypted payload, a
 * signature length and a 100-byte signature area. Generate fills and signs it, Verify checks the
 * signature, Resolve replaces the payload by an answer, and a Buffer carries it between objects.
 * The key table is state shared by the whole process, so the test that loads it also empties it
 * again.
 */
#include "challenge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "encrypter.h"
#include "filelog.h"
#include "mybuffer.h"
#include "mycrypto.h"
#include "myhash.h"
#include "mykeys.h"
#include "tarvo_test_util.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes FileBytes(const std::string& path) {
  std::string s = ReadWholeFile(path);
  return Bytes(s.begin(), s.end());
}

// One 1024-bit DSA pair (160-bit q) for the whole suite, made by the openssl command. The private
// key is in the DSA private key form; a key whose DER passes the 448-byte key slot is made again.
struct DsaPair {
  Bytes priv;
  Bytes pub;
};

// The parameters are made once and up to 12 keys drawn from them. DER puts a zero byte before an
// integer whose top bit is set, so the length differs from key to key. If no key fits, the loop
// ends with a failing status, the public key is not written and the expectation below fails.
DsaPair MakePair(const std::string& dir) {
  std::string script =
      "cd " + dir +
      " && openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024"
      " -pkeyopt dsa_paramgen_q_bits:160 -out p.pem 2>/dev/null"
      " && for i in 1 2 3 4 5 6 7 8 9 10 11 12; do"
      " openssl gendsa -out k.pem p.pem 2>/dev/null &&"
      " openssl dsa -in k.pem -outform DER -out priv.der 2>/dev/null"
      " && [ $(stat -c %s priv.der) -le 448 ] && break; done"
      " && openssl dsa -in k.pem -pubout -outform DER -out pub.der 2>/dev/null";
  EXPECT_EQ(std::system(script.c_str()), 0);
  return {FileBytes(dir + "/priv.der"), FileBytes(dir + "/pub.der")};
}

const unsigned char kCipherKey[] = "challenge cipher key";

class ChallengeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ScratchDir dir;
    // Generating DSA parameters is slow, so the tests share one pair. MakePair has read both files
    // into memory, and the directory is not needed after this.
    pair_ = new DsaPair(MakePair(dir.path()));
  }
  static void TearDownTestSuite() { delete pair_; }

  // The public key is the same for all challenges made here, so a test can vary the private key
  // alone. The cipher key is passed without its NUL, as 20 bytes.
  Challenge Make(const Bytes& priv) {
    return Challenge(pair_->pub.data(), static_cast<unsigned>(pair_->pub.size()), priv.data(),
                     static_cast<unsigned>(priv.size()), kCipherKey, sizeof(kCipherKey) - 1);
  }

  static DsaPair* pair_;
};
DsaPair* ChallengeTest::pair_ = nullptr;

uint32_t U32(const unsigned char* p) {
  // The top byte is widened to unsigned first, because shifting a value of 128 or more by 24 would
  // overflow int. The bytes 0, 2, 0, 0 give 512.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The payload in the clear, decrypted here with the same cipher and vector rule.
Bytes Plain(const Challenge& c, const unsigned char* key, unsigned key_len) {
  unsigned char d[20];
  sha1_digest(key, key_len, d);
  unsigned char iv[8];
  // For i = 0 this takes digest bytes 0, 6 and 19, for i = 7 bytes 7, 13 and 12, so the indexes
  // stay within the 20 bytes.
  for (unsigned i = 0; i < 8; ++i) iv[i] = d[i] ^ d[i + 6] ^ d[19 - i];
  // The payload is copied, so decrypting it leaves the challenge as it is. Its 512 bytes are 64
  // whole blocks and need no padding.
  Bytes payload(c.Content() + 4, c.Content() + 516);
  BlowfishCipher cipher;
  EXPECT_TRUE(cipher.Init(BlowfishCipher::kCbc, false, key, key_len, iv));
  EXPECT_TRUE(cipher.Run(payload.data(), 512));
  return payload;
}

}  // namespace

TEST_F(ChallengeTest, NewChallengeIsZerosOfFixedSize) {
  Challenge c = Make(pair_->priv);
  EXPECT_EQ(c.Size(), 620u);
  ASSERT_NE(c.Content(), nullptr);
  EXPECT_EQ(Bytes(c.Content(), c.Content() + 620), Bytes(620, 0));
  // Zeros are no signed challenge: Verify fails until Generate has run.
  EXPECT_FALSE(c.Verify());
}

TEST_F(ChallengeTest, GenerateSignsAndVerifyCatchesAChangedByte) {
  Challenge c = Make(pair_->priv);
  ASSERT_TRUE(c.Generate());
  EXPECT_EQ(U32(c.Content()), 512u);
  uint32_t sig_len = U32(c.Content() + 516);
  EXPECT_GT(sig_len, 0u);
  EXPECT_LE(sig_len, 100u);
  // The part of the 100-byte area that the signature does not use is filled with 0xFF.
  EXPECT_EQ(Bytes(c.Content() + 520 + sig_len, c.Content() + 620), Bytes(100 - sig_len, 0xFF));
  EXPECT_TRUE(c.Verify());
  // Flipping the same bit twice restores the byte, so the second Verify shows that the first
  // failure came from this change alone.
  c.Content()[4 + 300] ^= 0x01;
  EXPECT_FALSE(c.Verify());
  c.Content()[4 + 300] ^= 0x01;
  EXPECT_TRUE(c.Verify());
  // The length is at most 100, so its upper three bytes are zero and setting the lowest byte to
  // 101 makes the whole field 101.
  c.Content()[516] = 101;  // a signature length past its area
  EXPECT_FALSE(c.Verify());
}

TEST_F(ChallengeTest, UndecodableKeysFail) {
  // 447 bytes fit the key slot, so it is the decoding that fails here and not the size.
  Bytes junk(447, 0x30);
  Challenge bad = Make(junk);
  EXPECT_FALSE(bad.Generate());
  EXPECT_EQ(bad.Content(), nullptr);
  EXPECT_FALSE(bad.Verify());
  // Resolve returns true even though Content was null just before, so its result does not tell
  // whether there was a challenge to answer.
  EXPECT_TRUE(bad.Resolve());
  Challenge none = Make(Bytes());
  EXPECT_FALSE(none.Generate());
}

TEST_F(ChallengeTest, ComparisonAndRoundTripThroughBuffer) {
  Challenge a = Make(pair_->priv);
  Challenge b = Make(pair_->priv);
  ASSERT_TRUE(a.Generate());
  ASSERT_TRUE(b.Generate());
  // Each Generate call makes a new payload, so two challenges with the same keys differ.
  EXPECT_TRUE(a != b);

  Buffer out;
  out << a;
  EXPECT_EQ(out.WriteIndex(), 620u);
  Challenge copy = Make(pair_->priv);
  // This Buffer reads from the memory of the first one, which therefore has to live as long as it
  // does.
  Buffer in(out.Content(), static_cast<int>(out.WriteIndex()));
  in >> &copy;
  EXPECT_EQ(in.ReadIndex(), 620u);
  EXPECT_FALSE(a != copy);
  EXPECT_TRUE(copy.Verify());

  // Another cipher key sees other plaintext.
  const unsigned char other_key[] = "another key";
  Challenge other(pair_->pub.data(), static_cast<unsigned>(pair_->pub.size()), pair_->priv.data(),
                  static_cast<unsigned>(pair_->priv.size()), other_key, sizeof(other_key) - 1);
  // A new Buffer is needed because the previous one has been read to its end. The bytes are the
  // same as for the equal copy above, so the difference can only come from the key.
  Buffer again(out.Content(), static_cast<int>(out.WriteIndex()));
  again >> &other;
  EXPECT_TRUE(a != other);
}

TEST_F(ChallengeTest, ResolveLeavesATwentyByteAnswer) {
  Challenge a = Make(pair_->priv);
  Challenge b = Make(pair_->priv);
  ASSERT_TRUE(a.Generate());
  // The copy is taken before Resolve, which overwrites the challenge in place. Both objects then
  // answer the same challenge.
  Buffer copy;
  copy << a;
  Buffer in(copy.Content(), 620);
  in >> &b;
  EXPECT_TRUE(a.Resolve());
  EXPECT_TRUE(b.Resolve());
  EXPECT_EQ(U32(a.Content()), 20u);
  Bytes plain = Plain(a, kCipherKey, sizeof(kCipherKey) - 1);
  // The answer takes the first 20 of the 512 payload bytes; the other 492 are filled with 0xFF
  // before encryption.
  EXPECT_EQ(Bytes(plain.begin() + 20, plain.end()), Bytes(492, 0xFF));
  // The same challenge gives the same answer; a fresh one another.
  EXPECT_FALSE(a != b);
  Challenge c = Make(pair_->priv);
  ASSERT_TRUE(c.Generate());
  c.Resolve();
  EXPECT_TRUE(a != c);
}

TEST_F(ChallengeTest, ProvisionedKeysSignAndTheKeyTableWorks) {
  ScratchDir dir;
  // Key table before anything: no provisioning, no key.
  EXPECT_EQ(keys_get_number(), 0u);
  EXPECT_EQ(keys_get_a_key_id_randomly(), kNoKeyId);
  EXPECT_EQ(GetChallengeKeyMAConLen(), 0u);
  EXPECT_FALSE(keys_provision(dir.file("missing.bin"), nullptr));

  // The file built below has six slots of 4 + 448 bytes and sixteen table entries of 4 + 20, that
  // is 2712 + 384 = 3096 bytes.
  ASSERT_LE(pair_->priv.size(), kChallengeKeySlot);
  std::string file;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<char>(v >> (8 * i)));
  };
  for (int k = 0; k < 6; ++k) {
    // The true length goes in front of the slot, because the key is padded with zeros to the
    // slot's fixed size.
    u32(static_cast<uint32_t>(pair_->priv.size()));
    std::string slot(pair_->priv.begin(), pair_->priv.end());
    slot.resize(kChallengeKeySlot, '\0');
    file += slot;
  }
  for (uint32_t i = 0; i < 16; ++i) {
    u32(1000 + i);
    file += std::string(20, static_cast<char>('A' + i));
  }
  ASSERT_EQ(file.size(), kKeyProvisionFileSize);

  // The first three cases have a wrong size. The others keep the size and spoil one rule: the
  // first key length becomes 0 or 0x01C1 = 449, one over the slot, or the last entry is replaced
  // by the one before it, so that id 1014 appears twice.
  struct Bad {
    const char* name;
    std::string bytes;
  } bad[] = {
      {"short", file.substr(0, file.size() - 1)},
      {"long", file + "x"},
      {"empty", ""},
      {"key length 0", std::string(4, '\0') + file.substr(4)},
      {"key length 449", std::string("\xC1\x01\0\0", 4) + file.substr(4)},
      {"repeated id", file.substr(0, file.size() - 24) + file.substr(file.size() - 48, 24)},
  };
  FileLog log(dir.file("keys.log"));
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    WriteWholeFile(dir.file("keys.bin"), b.bytes);
    EXPECT_FALSE(keys_provision(dir.file("keys.bin"), &log));
    // A refused file leaves nothing loaded, not even the parts that were in order.
    EXPECT_EQ(keys_get_number(), 0u);
  }
  std::string logged = ReadWholeFile(dir.file("keys.log"));
  EXPECT_NE(logged.find("is not a key provisioning file"), std::string::npos);
  // Twenty times 'A' is the key of id 1000. The log may name the file but must not show key bytes.
  EXPECT_EQ(logged.find(std::string(20, 'A')), std::string::npos);

  WriteWholeFile(dir.file("keys.bin"), file);
  ASSERT_TRUE(keys_provision(dir.file("keys.bin"), &log));
  EXPECT_EQ(keys_get_number(), 16u);  // before keys_init
  ASSERT_NE(keys_get_from_id(1003), nullptr);
  // Id 1003 is the fourth entry, whose key bytes are 'A' + 3.
  EXPECT_EQ(keys_get_from_id(1003)->key[0], 'D');
  EXPECT_EQ(keys_get_from_id(999), nullptr);
  unsigned drawn = keys_get_a_key_id_randomly();
  EXPECT_GE(drawn, 1000u);
  EXPECT_LT(drawn, 1016u);

  const unsigned char* getters[] = {GetChallengeKeyMACon(), GetChallengeKeyDACon(),
                                    GetChallengeKeyMDCon(), GetChallengeKeySyncMSCon(),
                                    GetChallengeKeyHCCon(), GetChallengeKeySSMCon()};
  unsigned lengths[] = {GetChallengeKeyMAConLen(), GetChallengeKeyDAConLen(),
                        GetChallengeKeyMDConLen(), GetChallengeKeySyncMSConLen(),
                        GetChallengeKeyHCConLen(), GetChallengeKeySSMConLen()};
  // The six slots were filled with the same key, so each getter is compared with that one.
  for (int k = 0; k < 6; ++k) {
    ASSERT_EQ(lengths[k], pair_->priv.size());
    EXPECT_EQ(Bytes(getters[k], getters[k] + lengths[k]), pair_->priv);
  }
  Challenge c(pair_->pub.data(), static_cast<unsigned>(pair_->pub.size()), GetChallengeKeyHCCon(),
              GetChallengeKeyHCConLen(), kCipherKey, sizeof(kCipherKey) - 1);
  ASSERT_TRUE(c.Generate());
  EXPECT_TRUE(c.Verify());

  EXPECT_EQ(keys_init(), 1);
  EXPECT_EQ(keys_get_number(), 16u);
  // Shutdown empties the table but keeps what was provisioned, so a later keys_init fills it
  // again. Only keys_unprovision drops the challenge keys as well.
  keys_shutdown();
  EXPECT_EQ(keys_get_number(), 0u);
  EXPECT_EQ(keys_get_from_id(1003), nullptr);
  EXPECT_EQ(keys_get_a_key_id_randomly(), kNoKeyId);
  keys_init();
  EXPECT_EQ(keys_get_number(), 16u);
  keys_unprovision();
  EXPECT_EQ(keys_get_number(), 0u);
  EXPECT_EQ(GetChallengeKeyHCConLen(), 0u);
}

TEST(Encrypter, KeepsLengthAndRestores) {
  tMyKey key = {42, {}};
  for (int i = 0; i < 20; ++i) key.key[i] = static_cast<tByte>(i * 7 + 1);
  Encrypter e(&key);
  // The buffer has exactly 13 bytes, so there is no room for padding and the ciphertext must be as
  // long as the text.
  const std::string plain = "thirteen byte";
  ASSERT_EQ(plain.size(), 13u);
  Bytes buf(plain.begin(), plain.end());
  e.encrypt(buf.data(), 13);
  EXPECT_NE(std::string(buf.begin(), buf.end()), plain);
  Bytes first = buf;
  e.decrypt(buf.data(), 13);
  EXPECT_EQ(std::string(buf.begin(), buf.end()), plain);
  // Every call starts afresh from the same vector.
  e.encrypt(buf.data(), 13);
  EXPECT_EQ(buf, first);
  tMyKey other = key;
  // One changed bit in the key is enough to spoil the result.
  other.key[0] ^= 1;
  Encrypter f(&other);
  f.decrypt(buf.data(), 13);
  EXPECT_NE(std::string(buf.begin(), buf.end()), plain);
}

// Both functions return 1 as soon as the destination is full, even when the output is complete:
// "a<b" becomes 4 bytes and still gives 1 with room for 4. For a 0 the destination needs one byte
// more than the output. Bytes written before that stay, as in the cut escape, which ends in a lone
// backslash.
TEST(Escaping, EncodeAndDecodeTable) {
  struct Case {
    const char* name;
    int (*fn)(unsigned char*, unsigned, unsigned char*, unsigned, unsigned*);
    std::string src;
    unsigned dst_len;
    int result;
    std::string out;
  } cases[] = {
      {"encode fits", fwx_encode, "a<b", 5, 0, "a\\<b"},
      {"encode exactly full", fwx_encode, "a<b", 4, 1, "a\\<b"},
      {"encode all three", fwx_encode, "<>\\", 10, 0, "\\<\\>\\\\"},
      {"encode escape cut", fwx_encode, "a<", 2, 1, "a\\"},
      {"encode empty", fwx_encode, "", 0, 0, ""},
      {"decode", fwx_decode, "a\\<b", 4, 0, "a<b"},
      {"decode double backslash", fwx_decode, "\\\\", 4, 0, "\\"},
      {"decode lone trailing backslash", fwx_decode, "ab\\", 4, 0, "ab"},
      {"decode only a backslash", fwx_decode, "\\", 4, 0, ""},
      {"decode full", fwx_decode, "abc", 3, 1, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The source sits at the end of its allocation so a read past it is caught.
    std::vector<unsigned char> src(c.src.begin(), c.src.end());
    // Eight guard bytes follow the usable part; the first of them shows a write past dst_len.
    std::vector<unsigned char> dst(c.dst_len + 8, 0xEE);
    // The preset value shows that the length is stored only when the result is 0.
    unsigned out_len = 12345;
    EXPECT_EQ(c.fn(src.data(), static_cast<unsigned>(src.size()), dst.data(), c.dst_len, &out_len),
              c.result);
    if (c.result == 0) {
      EXPECT_EQ(out_len, c.out.size());
    } else {
      EXPECT_EQ(out_len, 12345u);
    }
    EXPECT_EQ(std::string(dst.begin(), dst.begin() + static_cast<long>(c.out.size())), c.out);
    EXPECT_EQ(dst[c.dst_len], 0xEE);  // never beyond dst_len
  }
}
