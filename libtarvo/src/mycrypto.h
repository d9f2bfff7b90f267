// The library's own OpenSSL context (default provider, and the legacy provider that still carries
// Blowfish), and a Blowfish cipher run in place through EVP.
#ifndef LIBTARVO_MYCRYPTO_H
#define LIBTARVO_MYCRYPTO_H

#include <openssl/types.h>

// Loaded once per process; null when a provider cannot be loaded.
OSSL_LIB_CTX* tarvo_crypto_context();

// One direction of Blowfish in CBC (no padding) or 64-bit CFB mode. The chaining value carries on
// from one Run to the next until SetIv restarts it.
class BlowfishCipher {
 public:
  enum Mode { kCbc, kCfb64 };
  static constexpr unsigned kBlock = 8;
  static constexpr unsigned kMaxKey = 72;  // Blowfish uses no more key bytes than this

  BlowfishCipher() = default;
  BlowfishCipher(const BlowfishCipher&) = delete;
  BlowfishCipher& operator=(const BlowfishCipher&) = delete;
  ~BlowfishCipher();

  // False when Blowfish is unavailable or the key is empty.
  bool Init(Mode mode, bool encrypt, const unsigned char* key, unsigned key_len,
            const unsigned char* iv);
  bool SetIv(const unsigned char* iv);
  // CBC takes whole blocks only.
  bool Run(unsigned char* buf, unsigned len);
  bool ready() const { return _ctx != nullptr; }

 private:
  EVP_CIPHER_CTX* _ctx = nullptr;
};

#endif  // LIBTARVO_MYCRYPTO_H
