// The library's secret keys: six DER DSA private keys for challenges and a table of 16 id and key
// records. None is built in: they come from a provisioning file, and until one is loaded there is
// no key, so signing fails and the table holds nothing.
//
// Provisioning file, little-endian, 3096 bytes:
//   6 x { u32 DER length (1 to 448), 448-byte slot holding the DER bytes, zero-padded }
//   16 x { u32 id, 20 key bytes }, ids distinct
#ifndef LIBTARVO_MYKEYS_H
#define LIBTARVO_MYKEYS_H

#include <string>

#include "fwx_types.h"

class FileLog;

typedef struct tMyKey {
  tUInt32 id;
  tByte key[20];
} tMyKey;

enum : unsigned {
  kChallengeKeySlot = 448,
  kKeyTableSize = 16,
  kKeyProvisionFileSize = 6 * (4 + kChallengeKeySlot) + kKeyTableSize * (4 + 20),
  kNoKeyId = 0xFFFFFFFFu,
};

// Loads the keys from `path`; false (and no key) when the file is missing or malformed. The
// keys themselves are never logged.
bool keys_provision(const std::string& path, FileLog* log);
// Forgets every provisioned key.
void keys_unprovision();

int keys_init();
void keys_shutdown();
// The key count: 16 after keys_init (or on first use), 0 after keys_shutdown, and 0 while no key
// is provisioned.
unsigned keys_get_number();
tMyKey* keys_get_from_id(unsigned id);
// kNoKeyId when the table is empty.
unsigned keys_get_a_key_id_randomly();

const unsigned char* GetChallengeKeyMACon();
unsigned GetChallengeKeyMAConLen();
const unsigned char* GetChallengeKeyDACon();
unsigned GetChallengeKeyDAConLen();
const unsigned char* GetChallengeKeyMDCon();
unsigned GetChallengeKeyMDConLen();
const unsigned char* GetChallengeKeySyncMSCon();
unsigned GetChallengeKeySyncMSConLen();
const unsigned char* GetChallengeKeyHCCon();
unsigned GetChallengeKeyHCConLen();
const unsigned char* GetChallengeKeySSMCon();
unsigned GetChallengeKeySSMConLen();

#endif  // LIBTARVO_MYKEYS_H
