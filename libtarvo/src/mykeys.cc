/*
 * Holds the process's secret keys in one static store, filled from a provisioning file and handed
 * out by kind, by id or at random. A load wipes the store first and marks it provisioned only
 * after the whole file has passed its checks, so a failed load also drops earlier keys. A separate
 * counter, moved by keys_init and keys_shutdown, hides or shows the table without touching the
 * stored keys. The store's mutex is not recursive, so functions that take it must not be called
 * while it is held.
 */
#include "mykeys.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "filelog.h"
#include "myrandom.h"

namespace {

// The order is that of the slots in the provisioning file, because keys_provision fills them by
// index; the last name is the count.
enum ChallengeKey { kMACon, kDACon, kMDCon, kSyncMSCon, kHCCon, kSSMCon, kChallengeKeys };

struct KeyStore {
  std::mutex lock;
  bool provisioned = false;
  unsigned char slots[kChallengeKeys][kChallengeKeySlot] = {};
  unsigned lengths[kChallengeKeys] = {};
  tMyKey table[kKeyTableSize] = {};
};

KeyStore& store() {
  static KeyStore keys;
  return keys;
}

// -1 until the table is first used.
std::atomic<int> g_key_count{-1};

// Little-endian on every host: bytes 01 02 00 00 give 513. The cast keeps the top byte from being
// shifted into a sign bit.
uint32_t GetU32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The caller holds the lock. Key bytes go through OPENSSL_cleanse because a plain memset of memory
// not read again may be optimised away.
void Wipe(KeyStore& keys) {
  OPENSSL_cleanse(keys.slots, sizeof(keys.slots));
  OPENSSL_cleanse(keys.table, sizeof(keys.table));
  memset(keys.lengths, 0, sizeof(keys.lengths));
  keys.provisioned = false;
}

bool Refuse(FileLog* log, const std::string& path, const char* why) {
  if (log) log->AppendError("keys_provision: '" + path + "' " + why + "; no key is available.");
  return false;
}

const unsigned char* Slot(ChallengeKey k) {
  KeyStore& keys = store();
  std::lock_guard<std::mutex> hold(keys.lock);
  return keys.slots[k];
}

// A length of 0 is how callers learn that no key is loaded; the pointer from Slot is not null even
// then.
unsigned Length(ChallengeKey k) {
  KeyStore& keys = store();
  std::lock_guard<std::mutex> hold(keys.lock);
  return keys.provisioned ? keys.lengths[k] : 0;
}

}  // namespace

bool keys_provision(const std::string& path, FileLog* log) {
  KeyStore& keys = store();
  std::lock_guard<std::mutex> hold(keys.lock);
  Wipe(keys);
  // One byte more than needed tells a longer file from an exact one.
  unsigned char file[kKeyProvisionFileSize + 1];
  unsigned got = 0;
  if (FileBuffer::Read(path, file, sizeof(file), &got, log) != eOS_Ok)
    return Refuse(log, path, "cannot be read");
  bool ok = got == kKeyProvisionFileSize;
  const unsigned char* p = file;
  for (unsigned k = 0; ok && k < kChallengeKeys; ++k, p += 4 + kChallengeKeySlot) {
    keys.lengths[k] = GetU32(p);
    // The length is checked before it serves as a copy size, and the first bad one ends both
    // loops.
    ok = keys.lengths[k] >= 1 && keys.lengths[k] <= kChallengeKeySlot;
    if (ok) memcpy(keys.slots[k], p + 4, keys.lengths[k]);
  }
  for (unsigned i = 0; ok && i < kKeyTableSize; ++i, p += 24) {
    keys.table[i].id = GetU32(p);
    memcpy(keys.table[i].key, p + 4, sizeof(keys.table[i].key));
    // Ids must differ because keys_get_from_id stops at the first match.
    for (unsigned j = 0; ok && j < i; ++j) ok = keys.table[j].id != keys.table[i].id;
  }
  OPENSSL_cleanse(file, sizeof(file));
  if (!ok) {
    Wipe(keys);
    return Refuse(log, path, "is not a key provisioning file");
  }
  keys.provisioned = true;
  return true;
}

void keys_unprovision() {
  KeyStore& keys = store();
  std::lock_guard<std::mutex> hold(keys.lock);
  Wipe(keys);
}

int keys_init() {
  g_key_count = kKeyTableSize;
  return 1;
}

void keys_shutdown() { g_key_count = 0; }

unsigned keys_get_number() {
  int expected = -1;
  // Only the initial -1 becomes 16, so the 0 left by keys_shutdown stays until keys_init is
  // called.
  g_key_count.compare_exchange_strong(expected, kKeyTableSize);
  KeyStore& keys = store();
  std::lock_guard<std::mutex> hold(keys.lock);
  return keys.provisioned ? static_cast<unsigned>(g_key_count.load()) : 0;
}

tMyKey* keys_get_from_id(unsigned id) {
  unsigned n = keys_get_number();
  KeyStore& keys = store();
  for (unsigned i = 0; i < n; ++i)
    if (keys.table[i].id == id) return &keys.table[i];
  return nullptr;
}

unsigned keys_get_a_key_id_randomly() {
  unsigned n = keys_get_number();
  // An empty table must stop here: myrandom(0) returns INT_MIN, which is no index.
  if (n == 0) return kNoKeyId;
  return store().table[myrandom(static_cast<int>(n))].id;
}

const unsigned char* GetChallengeKeyMACon() { return Slot(kMACon); }
unsigned GetChallengeKeyMAConLen() { return Length(kMACon); }
const unsigned char* GetChallengeKeyDACon() { return Slot(kDACon); }
unsigned GetChallengeKeyDAConLen() { return Length(kDACon); }
const unsigned char* GetChallengeKeyMDCon() { return Slot(kMDCon); }
unsigned GetChallengeKeyMDConLen() { return Length(kMDCon); }
const unsigned char* GetChallengeKeySyncMSCon() { return Slot(kSyncMSCon); }
unsigned GetChallengeKeySyncMSConLen() { return Length(kSyncMSCon); }
const unsigned char* GetChallengeKeyHCCon() { return Slot(kHCCon); }
unsigned GetChallengeKeyHCConLen() { return Length(kHCCon); }
const unsigned char* GetChallengeKeySSMCon() { return Slot(kSSMCon); }
unsigned GetChallengeKeySSMConLen() { return Length(kSSMCon); }
