/*
 * Stores one 20-byte record on the heap, which each Key owns alone: copying duplicates the bytes,
 * and the destructor wipes them before freeing. The record is filled at random or from chunk
 * fields and read back as hex text.
 */
#include "key.h"

#include <openssl/crypto.h>

#include <cstring>

#include "myhash.h"
#include "myrandom.h"

namespace {

// Lowest byte first: value 0x1234 with bytes 2 writes 34, then 12. Higher bytes beyond the count
// are dropped.
void PutLe(tByte* at, tUInt32 value, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) at[i] = static_cast<tByte>(value >> (8 * i));
}

}  // namespace

Key::Key() : _records(new tByte[kRecordSize]) {}

Key::Key(const Key& other) : _records(new tByte[kRecordSize]) {
  memcpy(_records, other._records, kRecordSize);
}

Key& Key::operator=(const Key& other) {
  if (this != &other) memcpy(_records, other._records, kRecordSize);
  return *this;
}

Key::~Key() {
  // The bytes are secret: wipe them in a way the compiler cannot drop before the memory goes.
  OPENSSL_cleanse(_records, kRecordSize);
  delete[] _records;
}

std::string Key::AsciiGet(unsigned index) const {
  if (index != 0) return "";
  // Two digits per byte, 40 in all, plus one byte for a terminator.
  char hex[2 * kRecordSize + 1];
  Bin2Ascii(_records, kRecordSize, hex, 1);
  return std::string(hex, 2 * kRecordSize);
}

bool Key::Randomize(unsigned index) {
  if (index != 0) return false;
  for (unsigned i = 0; i < kRecordSize; ++i) _records[i] = static_cast<tByte>(myrandom(256));
  return true;
}

bool Key::GenerateKeyByChunkInfo(tUInt16 index, tUInt32 a, tUInt8 b, tUInt8 c, tUInt16 d, tUInt16 e,
                                 tUInt32 f, tUInt32 g) {
  if (index != 0) return false;
  tByte* r = _records + kRecordSize * index;
  PutLe(r, index, 2);
  PutLe(r + 2, a, 4);
  r[6] = b;
  r[7] = c;
  PutLe(r + 8, d, 2);
  PutLe(r + 10, e, 2);
  PutLe(r + 12, f & 0xFFFF, 2);
  PutLe(r + 16, g, 4);
  return true;
}
