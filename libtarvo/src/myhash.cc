/*
 * Turns bytes into hex text and back, and reduces byte strings to checksums, digests and 32-bit
 * hash values. The hex writers share WriteHex and differ in who owns the output: the caller, one
 * growing static buffer, or a locked ring of slots. The checksum runs a table-driven CRC over the
 * data and then over its length. The string hashes keep no state between calls, wrap modulo 2^32
 * and read characters as unsigned, so results do not depend on the signedness of char.
 */
#include "myhash.h"

#include <openssl/evp.h>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "mymutex.h"
#include "smartarrpointer.h"

namespace {

// A character that is not a hex digit counts as 0, so the pair "G1" reads as 1.
int NibbleValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// The output needs room for 2 * len + 1 characters, since a terminator is written even when len is
// 0.
void WriteHex(const unsigned char* data, unsigned len, char* out, int upper) {
  for (unsigned i = 0; i < len; ++i) {
    uint16_t pair = Byte2Hex(data[i], upper);
    out[2 * i] = static_cast<char>(pair & 0xFF);
    out[2 * i + 1] = static_cast<char>(pair >> 8);
  }
  out[2 * len] = '\0';
}

// Each entry is the CRC of one byte, taken from its most significant bit. For i = 1, seven shifts
// bring the bit to the top and the eighth folds in the polynomial, which is the value asserted
// below.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i << 24;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    table[i] = crc;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();
static_assert(kCrcTable[1] == 0x04C11DB7u);

uint32_t CrcStep(uint32_t crc, unsigned char b) { return kCrcTable[(crc >> 24) ^ b] ^ (crc << 8); }

const unsigned char* Bytes(const char* p) { return reinterpret_cast<const unsigned char*>(p); }

struct SharedText {
  SmartArrPointer<unsigned char> buffer;
  // Counted in input bytes, not characters: the buffer holds 2 * capacity + 1.
  unsigned capacity = 0;
};

constexpr unsigned kHexDumpSlots = 50;
struct HexDumpRing {
  SmartArrPointer<unsigned char> slots[kHexDumpSlots];
  // Counted in characters, terminator included, unlike SharedText's capacity.
  unsigned sizes[kHexDumpSlots] = {};
  unsigned next = 0;
  bool initialised = false;
  Mutex lock;
};
HexDumpRing& hex_ring() {
  static HexDumpRing ring;
  return ring;
}

}  // namespace

// The first digit sits in the low byte: 0x4A in upper case gives '4' (0x34) below 'A' (0x41), so
// 0x4134. WriteHex unpacks it in that order.
uint16_t Byte2Hex(unsigned char byte, int upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  return static_cast<uint16_t>(static_cast<unsigned char>(digits[byte >> 4]) |
                               (static_cast<unsigned char>(digits[byte & 0xF]) << 8));
}

unsigned char Hex2Byte(const char* p) {
  return static_cast<unsigned char>((NibbleValue(p[0]) << 4) | NibbleValue(p[1]));
}

void Bin2Ascii(const void* data, int len, char* out, int upper) {
  WriteHex(static_cast<const unsigned char*>(data), len > 0 ? len : 0, out, upper);
}

void Ascii2Bin(unsigned char* out, int len, const char* text) {
  for (int i = 0; i < len; ++i) out[i] = Hex2Byte(text + 2 * i);
}

const char* sBin2Ascii(const void* data, int len) {
  static SharedText shared;
  unsigned n = len > 0 ? static_cast<unsigned>(len) : 0;
  // The emptiness test matters for a first call with len 0, when a capacity of 0 is not below n.
  if (shared.buffer.empty() || shared.capacity < n) {
    shared.capacity = n;
    shared.buffer = new unsigned char[2 * n + 1];
  }
  char* out = reinterpret_cast<char*>(shared.buffer.get());
  WriteHex(static_cast<const unsigned char*>(data), n, out, 1);
  return out;
}

// With its size at 0, a slot is allocated afresh on its next use; the ring position stays where it
// was.
void hex_dump_init() {
  HexDumpRing& ring = hex_ring();
  for (unsigned& size : ring.sizes) size = 0;
}

// Takes no lock itself, although it advances the shared position; hex_dump calls it with the
// ring's lock held.
char* hex_dump_select_output_buf(unsigned int len) {
  HexDumpRing& ring = hex_ring();
  unsigned slot = ring.next;
  ring.next = (ring.next + 1) % kHexDumpSlots;
  unsigned need = 2 * len + 1;
  if (ring.sizes[slot] < need) {
    ring.slots[slot] = new unsigned char[need];
    ring.sizes[slot] = need;
  }
  return reinterpret_cast<char*>(ring.slots[slot].get());
}

const char* hex_dump(const unsigned char* data, unsigned int len) {
  HexDumpRing& ring = hex_ring();
  MutexLock hold(ring.lock);
  if (!ring.initialised) {
    hex_dump_init();
    ring.initialised = true;
  }
  char* out = hex_dump_select_output_buf(len);
  WriteHex(data, len, out, 1);
  return out;
}

// For data in chunks, start with crc 0, pass each result into the next call, then give final_cksum
// the total length of all chunks.
uint32_t partial_cksum(const void* data, unsigned int len, uint32_t crc) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (unsigned i = 0; i < len; ++i) crc = CrcStep(crc, p[i]);
  return crc;
}

uint32_t final_cksum(unsigned int total_len, uint32_t crc) {
  // The length goes in low byte first without leading zero bytes: 300 (0x12C) feeds 0x2C, then
  // 0x01. A length of 0 feeds nothing, so empty input gives 0xFFFFFFFF.
  for (unsigned n = total_len; n != 0; n >>= 8) crc = CrcStep(crc, n & 0xFF);
  return ~crc;
}

uint32_t cksum(const void* data, unsigned int len) {
  return final_cksum(len, partial_cksum(data, len, 0));
}

uint32_t RSHash(const char* data, unsigned int len) {
  uint32_t hash = 0, a = 63689;
  for (unsigned i = 0; i < len; ++i) {
    hash = hash * a + Bytes(data)[i];
    a *= 378551;
  }
  return hash;
}

uint32_t JSHash(const char* data, unsigned int len) {
  uint32_t hash = 1315423911u;
  for (unsigned i = 0; i < len; ++i) hash ^= (hash << 5) + Bytes(data)[i] + (hash >> 2);
  return hash;
}

uint32_t PJWHash(const char* data, unsigned int len) {
  constexpr uint32_t kHighBits = 0xF0000000u;
  uint32_t hash = 0;
  for (unsigned i = 0; i < len; ++i) {
    hash = (hash << 4) + Bytes(data)[i];
    uint32_t t = hash & kHighBits;
    // The top four bits are folded into bits 4 to 7 and cleared, so the hash stays below 2^28; t =
    // 0x50000000 flips 0x50.
    if (t != 0) hash = (hash ^ (t >> 24)) & ~kHighBits;
  }
  return hash;
}

// Gives the same values as PJWHash: x holds exactly the high bits that are set, so clearing x
// empties the top four.
uint32_t ELFHash(const char* data, unsigned int len) {
  uint32_t hash = 0;
  for (unsigned i = 0; i < len; ++i) {
    hash = (hash << 4) + Bytes(data)[i];
    uint32_t x = hash & 0xF0000000u;
    if (x != 0) hash ^= x >> 24;
    hash &= ~x;
  }
  return hash;
}

uint32_t BKDRHash(const char* data, unsigned int len) {
  uint32_t hash = 0;
  for (unsigned i = 0; i < len; ++i) hash = hash * 131 + Bytes(data)[i];
  return hash;
}

uint32_t SDBMHash(const char* data, unsigned int len) {
  uint32_t hash = 0;
  // The shifts amount to hash * 65599 plus the byte, as 64 + 65536 - 1 = 65599.
  for (unsigned i = 0; i < len; ++i) hash = Bytes(data)[i] + (hash << 6) + (hash << 16) - hash;
  return hash;
}

uint32_t DJBHash(const char* data, unsigned int len) {
  uint32_t hash = 5381;
  // This is hash * 33 plus the byte, so "a" gives 5381 * 33 + 97 = 177670.
  for (unsigned i = 0; i < len; ++i) hash = (hash << 5) + hash + Bytes(data)[i];
  return hash;
}

uint32_t DEKHash(const char* data, unsigned int len) {
  uint32_t hash = len;
  // A left rotation by 5, so no bits are lost; the length seeds the hash.
  for (unsigned i = 0; i < len; ++i) hash = ((hash << 5) | (hash >> 27)) ^ Bytes(data)[i];
  return hash;
}

uint32_t BPHash(const char* data, unsigned int len) {
  uint32_t hash = 0;
  for (unsigned i = 0; i < len; ++i) hash = (hash << 7) ^ Bytes(data)[i];
  return hash;
}

uint32_t FNVHash(const unsigned char* data, unsigned int len) {
  uint32_t hash = 0;
  for (unsigned i = 0; i < len; ++i) {
    hash *= 0x811C9DC5u;
    hash ^= data[i];
  }
  return hash;
}

uint32_t APHash(const char* data, unsigned int len) {
  uint32_t hash = 0;
  for (unsigned i = 0; i < len; ++i) {
    uint32_t c = Bytes(data)[i];
    if ((i & 1) == 0) {
      hash ^= (hash << 7) ^ c ^ (hash >> 3);
    } else {
      hash ^= ~((hash << 11) ^ c ^ (hash >> 5));
    }
  }
  return hash;
}

uint32_t hash6432shift(const uint64_t* key) {
  uint64_t k = *key;
  k = (k << 18) - k - 1;
  k ^= k >> 31;
  k *= 21;
  k ^= k >> 11;
  k += k << 6;
  k ^= k >> 22;
  return static_cast<uint32_t>(k);
}

void md5_digest(const void* data, unsigned int len, unsigned char* digest) {
  unsigned int out_len = 16;
  EVP_Digest(data, len, digest, &out_len, EVP_md5(), nullptr);
}

void sha1_digest(const void* data, unsigned int len, unsigned char* digest) {
  unsigned int out_len = 20;
  EVP_Digest(data, len, digest, &out_len, EVP_sha1(), nullptr);
}

// Adds a leading decimal number, if the text has one, to a folded MD5 of the whole text. Both
// halves of the number count: 4294967298 is 2^32 + 2 and contributes 2 + 1 = 3. Sixteen digits at
// most are read, so the number cannot overflow 64 bits.
uint32_t MyHash(const char* text, unsigned int len) {
  // Only the bytes the caller vouches for are looked at, even for the number prefix.
  char prefix[17];
  unsigned n = len < 16 ? len : 16;
  std::memcpy(prefix, text, n);
  prefix[n] = '\0';
  unsigned long long number = 0;
  if (sscanf(prefix, "%llu", &number) != 1) number = 0;
  unsigned char d[16];
  md5_digest(text, len, d);
  // Folds 16 digest bytes into 4, each the sum modulo 256 of the bytes four apart.
  for (int i = 0; i < 4; ++i)
    d[i] = static_cast<unsigned char>(d[i] + d[i + 4] + d[i + 8] + d[i + 12]);
  uint32_t folded = d[0] | (d[1] << 8) | (d[2] << 16) | (static_cast<uint32_t>(d[3]) << 24);
  return static_cast<uint32_t>(number) + static_cast<uint32_t>(number >> 32) + folded;
}
