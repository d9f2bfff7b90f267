// In-place Blowfish-CFB64 under one key record, and backslash escaping of '<', '>' and '\'.
#ifndef LIBTARVO_ENCRYPTER_H
#define LIBTARVO_ENCRYPTER_H

#include "fwx_types.h"
#include "mycrypto.h"
#include "mykeys.h"

class Encrypter {
 public:
  explicit Encrypter(tMyKey* key);
  Encrypter(const Encrypter&) = delete;
  Encrypter& operator=(const Encrypter&) = delete;
  ~Encrypter() = default;

  // Every call starts from the same fixed vector; the length is kept (no padding).
  void encrypt(tByte* buf, tUInt32 len);
  void decrypt(tByte* buf, tUInt32 len);

 private:
  BlowfishCipher _encrypt;
  BlowfishCipher _decrypt;
};

extern "C" {
// 0 when the whole source was processed (*out_len = bytes written); 1 when the output reached
// dst_len bytes (*out_len not set). Neither writes beyond dst_len bytes.
int fwx_encode(unsigned char* src, unsigned src_len, unsigned char* dst, unsigned dst_len,
               unsigned* out_len);
int fwx_decode(unsigned char* src, unsigned src_len, unsigned char* dst, unsigned dst_len,
               unsigned* out_len);
}

#endif  // LIBTARVO_ENCRYPTER_H
