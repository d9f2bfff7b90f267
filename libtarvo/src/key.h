// A holder of one 20-byte key record. Records are addressed by index; only index 0 exists, and
// every operation refuses any other index rather than touch memory beyond the record.
#ifndef LIBTARVO_KEY_H
#define LIBTARVO_KEY_H

#include <string>

#include "fwx_types.h"

class Key {
 public:
  static constexpr unsigned kRecordSize = 20;

  Key();
  Key(const Key& other);
  Key& operator=(const Key& other);
  ~Key();

  // The record as 40 upper-case hex digits; empty for an index other than 0.
  std::string AsciiGet(unsigned index) const;
  bool Randomize(unsigned index);
  // Little-endian: index (0-1), a (2-5), b (6), c (7), d (8-9), e (10-11), low half of f (12-13),
  // g (16-19); bytes 14-15 keep what they held.
  bool GenerateKeyByChunkInfo(tUInt16 index, tUInt32 a, tUInt8 b, tUInt8 c, tUInt16 d, tUInt16 e,
                              tUInt32 f, tUInt32 g);

 private:
  tByte* _records;
};

#endif  // LIBTARVO_KEY_H
