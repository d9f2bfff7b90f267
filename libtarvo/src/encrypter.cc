/*
 * Holds two Blowfish ciphers over one key record, one for each direction, and puts a cipher back
 * to the fixed vector before a run, so a buffer's result does not depend on the buffers before it.
 * The escaping pair keeps no state: the encoder puts a backslash before three byte values and the
 * decoder takes it away again.
 */
#include "encrypter.h"

#include <cassert>

namespace {

const unsigned char kVector[BlowfishCipher::kBlock] = {0x3A, 0xC5, 0x17, 0x9E,
                                                       0x62, 0x0D, 0xB4, 0x81};

bool NeedsEscape(unsigned char c) { return c == 0x3C || c == 0x3E || c == 0x5C; }

}  // namespace

Encrypter::Encrypter(tMyKey* key) {
  if (!key) return;
  _encrypt.Init(BlowfishCipher::kCfb64, true, key->key, sizeof(key->key), kVector);
  _decrypt.Init(BlowfishCipher::kCfb64, false, key->key, sizeof(key->key), kVector);
}

void Encrypter::encrypt(tByte* buf, tUInt32 len) {
  assert(buf != 0);
  if (_encrypt.SetIv(kVector)) _encrypt.Run(buf, len);
}

void Encrypter::decrypt(tByte* buf, tUInt32 len) {
  assert(buf != 0);
  if (_decrypt.SetIv(kVector)) _decrypt.Run(buf, len);
}

// The output needs one byte more than it holds: 3C 41 becomes 5C 3C 41, which returns 1 with
// dst_len 3 and 0 with dst_len 4.
int fwx_encode(unsigned char* src, unsigned src_len, unsigned char* dst, unsigned dst_len,
               unsigned* out_len) {
  unsigned n = 0;
  for (unsigned i = 0; i < src_len; ++i) {
    if (NeedsEscape(src[i])) {
      if (n >= dst_len) return 1;
      dst[n++] = 0x5C;
    }
    if (n >= dst_len) return 1;
    dst[n++] = src[i];
    if (n >= dst_len) return 1;
  }
  *out_len = n;
  return 0;
}

int fwx_decode(unsigned char* src, unsigned src_len, unsigned char* dst, unsigned dst_len,
               unsigned* out_len) {
  unsigned n = 0;
  for (unsigned i = 0; i < src_len; ++i) {
    // A lone backslash at the very end has nothing to escape and is dropped.
    if (src[i] == 0x5C && ++i == src_len) break;
    if (n >= dst_len) return 1;
    dst[n++] = src[i];
    if (n >= dst_len) return 1;
  }
  *out_len = n;
  return 0;
}
