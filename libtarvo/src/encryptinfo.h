// The challenge and the host's signature of it, built by the library core at initialisation and
// shared with the update-master connections, which only keep a reference to it.
#ifndef LIBTARVO_ENCRYPTINFO_H
#define LIBTARVO_ENCRYPTINFO_H

#include "fwx_types.h"

struct tFWXDllEncryptInfo {
  tUInt8 challenge[513];
  tUInt8 signature[513];
  tUInt32 signature_length;
  int32_t key_index;
  tUInt32 key_set_tag;
};

#endif  // LIBTARVO_ENCRYPTINFO_H
