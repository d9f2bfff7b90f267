// The request-signing host callbacks: the library hands the device a challenge at start-up, which
// is signed with one of the device's provisioned DSA keys; the key's id and the key-set tag go
// with it.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/fota/kzr_fota_al.h"
#include "kzr_root.h"

int32_t fota_al_key_index = 0;

namespace {

// The provisioning file as read; its bytes are wiped when it goes out of scope.
struct KeyFile {
  uint8_t bytes[KZR_FOTA_KEY_FILE_SIZE];
  ~KeyFile() { OPENSSL_cleanse(bytes, sizeof bytes); }

  static uint32_t u32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
  }
  const uint8_t* entry(size_t i) const { return bytes + i * (8 + KZR_FOTA_KEY_SLOT); }
  uint32_t id(size_t i) const { return u32(entry(i)); }
  uint32_t der_len(size_t i) const { return u32(entry(i) + 4); }
  const uint8_t* der(size_t i) const { return entry(i) + 8; }
  uint32_t tag() const { return u32(bytes + KZR_FOTA_KEY_FILE_SIZE - 4); }
};

// Reads the provisioning file: a regular file of exactly the layout's size that no one but its
// owner may read or write. Nothing of its content is logged.
[[nodiscard]] bool read_key_file(KeyFile* keys) {
  std::string path = kzr_root_path(KZR_FOTA_KEY_FILE);
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]:no signing key file %s\n", KZR_FOTA_KEY_FILE);
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok && (st.st_mode & 077) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]:signing key file %s must be mode 0600, refused\n",
                KZR_FOTA_KEY_FILE);
    ok = false;
  }
  ok = ok && st.st_size == static_cast<off_t>(KZR_FOTA_KEY_FILE_SIZE) &&
       read(fd, keys->bytes, sizeof keys->bytes) == static_cast<ssize_t>(sizeof keys->bytes);
  close(fd);
  for (size_t i = 0; ok && i < KZR_FOTA_KEY_COUNT; i++)
    ok = keys->der_len(i) >= 1 && keys->der_len(i) <= KZR_FOTA_KEY_SLOT;
  if (!ok)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]:%s is not a signing key file\n", KZR_FOTA_KEY_FILE);
  return ok;
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

[[nodiscard]] int write_u32(tUInt32* out_len, uint32_t value) {
  if (!out_len) return 1;
  *out_len = value;
  return 0;
}

}  // namespace

int fota_al_random_key_index() {
  // Rejection keeps the ten keys equally likely.
  uint8_t b = 0;
  do {
    if (RAND_bytes(&b, 1) != 1) return 0;
  } while (b >= 250);
  return b % KZR_FOTA_KEY_COUNT;
}

int fota_al_sign_cb(tUInt8* out, tUInt32* out_len, tUInt32 out_size, const tUInt8* in,
                    tUInt32 in_len) {
  fota_al_key_index = fota_al_random_key_index();
  if (!out || !out_len || (!in && in_len != 0)) return 1;
  uint8_t digest[SHA_DIGEST_LENGTH];
  SHA1(in, in_len, digest);

  KeyFile keys;
  if (!read_key_file(&keys)) return 1;
  const uint8_t* der = keys.der(fota_al_key_index);
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      d2i_PrivateKey(EVP_PKEY_DSA, nullptr, &der, keys.der_len(fota_al_key_index)));
  if (!key) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]:signing key %d cannot be decoded\n", fota_al_key_index);
    return 1;
  }
  // The signature must fit whatever its length turns out to be.
  int largest = EVP_PKEY_get_size(key.get());
  if (largest <= 0 || out_size < static_cast<tUInt32>(largest)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]:signature buffer of %u bytes is too small\n", out_size);
    return 1;
  }
  memset(out, 0xFF, out_size);
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  size_t sig_len = out_size;
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha1()) != 1 ||
      EVP_PKEY_sign(ctx.get(), out, &sig_len, digest, sizeof digest) != 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]:signing the challenge failed\n");
    memset(out, 0xFF, out_size);
    return 1;
  }
  *out_len = static_cast<tUInt32>(sig_len);
  return 0;
}

int fota_al_get_key_id_cb(tUInt8*, tUInt32* out_len, tUInt32, const tUInt8*, tUInt32) {
  KeyFile keys;
  if (!read_key_file(&keys)) return 1;
  return write_u32(out_len, keys.id(fota_al_key_index));
}

int fota_al_get_key_tag_cb(tUInt8*, tUInt32* out_len, tUInt32, const tUInt8*, tUInt32) {
  KeyFile keys;
  if (!read_key_file(&keys)) return 1;
  return write_u32(out_len, keys.tag());
}
