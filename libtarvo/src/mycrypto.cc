/*
 * Runs Blowfish over buffers in place through OpenSSL's EVP interface, inside a library context
 * private to this library. Init builds a keyed context, Run pushes bytes through it, and SetIv
 * restarts the chain under the same key. A failed Init leaves no context behind, so SetIv and Run
 * then return false.
 */
#include "mycrypto.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <climits>
#include <mutex>

namespace {

struct CryptoContext {
  OSSL_LIB_CTX* ctx = nullptr;
  CryptoContext() {
    ctx = OSSL_LIB_CTX_new();
    if (!ctx) return;
    // Providers stay loaded for the life of the process, as does the context.
    if (!OSSL_PROVIDER_load(ctx, "default") || !OSSL_PROVIDER_load(ctx, "legacy")) {
      OSSL_LIB_CTX_free(ctx);
      ctx = nullptr;
    }
  }
};

}  // namespace

// The first call loads the providers under C++'s thread-safe static initialisation; a failed load
// is remembered as null and not retried.
OSSL_LIB_CTX* tarvo_crypto_context() {
  static CryptoContext context;
  return context.ctx;
}

BlowfishCipher::~BlowfishCipher() { EVP_CIPHER_CTX_free(_ctx); }

bool BlowfishCipher::Init(Mode mode, bool encrypt, const unsigned char* key, unsigned key_len,
                          const unsigned char* iv) {
  EVP_CIPHER_CTX_free(_ctx);
  _ctx = nullptr;
  OSSL_LIB_CTX* lib = tarvo_crypto_context();
  if (!lib || !key || key_len == 0) return false;
  if (key_len > kMaxKey) key_len = kMaxKey;
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(lib, mode == kCbc ? "BF-CBC" : "BF-CFB", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int enc = encrypt ? 1 : 0;
  // Cipher and direction go in first without a key, because the key length has to be set before
  // the key bytes are read.
  bool ok = cipher && ctx && EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, enc, nullptr) &&
            EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key_len)) &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) &&
            EVP_CipherInit_ex2(ctx, nullptr, key, iv, enc, nullptr);
  EVP_CIPHER_free(cipher);
  if (!ok) {
    EVP_CIPHER_CTX_free(ctx);
    return false;
  }
  _ctx = ctx;
  return true;
}

bool BlowfishCipher::SetIv(const unsigned char* iv) {
  return _ctx && EVP_CipherInit_ex2(_ctx, nullptr, nullptr, iv, -1, nullptr);
}

// In CBC mode 12 bytes yield only 8, as EVP holds back the partial block, so the length comparison
// returns false.
bool BlowfishCipher::Run(unsigned char* buf, unsigned len) {
  if (!_ctx || len > INT_MAX) return false;
  int out = 0;
  return EVP_CipherUpdate(_ctx, buf, &out, buf, static_cast<int>(len)) &&
         static_cast<unsigned>(out) == len;
}
