/*
 * Keeps one 620-byte blob and generates, signs, verifies, answers and compares it; the Challenge
 * methods forward to ChallengeImpl, which owns the blob and the two cipher directions. Generate
 * encrypts the random payload before signing it, so Verify hashes the ciphertext as it stands and
 * needs no decryption. Resolve decrypts in place, reduces the payload to a 20-byte digest and
 * encrypts again, but leaves the signature fields alone; a signature over the answer takes a call
 * of Sign afterwards. Each cipher run starts from one vector derived from the cipher key, so equal
 * keys and payloads give equal ciphertext.
 */
#include "challenge.h"

#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "mycrypto.h"
#include "myhash.h"
#include "myrandom.h"

namespace {

// The fields follow each other without gaps: 4 + 512 = 516, 516 + 4 = 520, and 520 + 100 = 620,
// which must stay equal to Challenge::kSize.
constexpr unsigned kPayload = 512;
constexpr unsigned kPayloadOffset = 4;
constexpr unsigned kSigLenOffset = 516;
constexpr unsigned kSigOffset = 520;
constexpr unsigned kSigArea = 100;
constexpr unsigned kAnswer = 20;

uint32_t GetU32(const unsigned char* p) {
  // Little-endian on any host: bytes 00 02 00 00 give 512. The top byte is widened to unsigned
  // first, because a byte of 0x80 or more shifted by 24 does not fit a signed int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void PutU32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// A DSA key from DER in any of the structures OpenSSL knows for it; null when it does not decode.
PkeyPtr DecodeDsa(const unsigned char* der, unsigned len, int selection) {
  if (!der || len == 0) return nullptr;
  EVP_PKEY* key = nullptr;
  OSSL_DECODER_CTX* dctx = OSSL_DECODER_CTX_new_for_pkey(&key, "DER", nullptr, "DSA", selection,
                                                         tarvo_crypto_context(), nullptr);
  if (!dctx) return nullptr;
  const unsigned char* p = der;
  size_t left = len;
  bool ok = OSSL_DECODER_from_data(dctx, &p, &left) == 1;
  OSSL_DECODER_CTX_free(dctx);
  if (!ok) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return PkeyPtr(key);
}

// Each byte of the vector is three bytes of the cipher key's digest.
void DeriveVector(const unsigned char* d, unsigned char* v) {
  // The three indexes run over 0 to 7, 6 to 13 and 19 down to 12, so all 20 digest bytes take
  // part; v[0] is d[0] ^ d[6] ^ d[19].
  for (unsigned i = 0; i < 8; ++i) v[i] = d[i] ^ d[i + 6] ^ d[19 - i];
}

// The answer byte for one payload byte: an accumulator advanced by a polynomial in the byte and
// its signed distance from the middle of the payload, folded down to 8 bits.
unsigned char AnswerByte(uint32_t* acc, unsigned char b, int32_t distance) {
  // All arithmetic is unsigned and wraps modulo 2^32, so a distance of -256 enters as 0xFFFFFF00
  // and the result is the same on each platform.
  uint32_t x = b, d = static_cast<uint32_t>(distance);
  *acc = *acc * 0x01000193u + x * x * 31u + d * 7u + x * d + 0x9E37u;
  uint32_t m = *acc ^ (*acc >> 13) ^ (*acc >> 24);
  return static_cast<unsigned char>(m);
}

}  // namespace

class ChallengeImpl {
 public:
  // The DSA key pointers are stored, not copied, so that memory must outlive the object; they are
  // decoded anew at each Sign or Verify.
  ChallengeImpl(const unsigned char* pub, unsigned pub_len, const unsigned char* priv,
                unsigned priv_len, const unsigned char* key, unsigned key_len)
      : _public(pub), _public_len(pub_len), _private(priv), _private_len(priv_len) {
    unsigned char d[20];
    sha1_digest(key, key_len, d);
    DeriveVector(d, _vector);
    OPENSSL_cleanse(d, sizeof(d));
    _encrypt.Init(BlowfishCipher::kCbc, true, key, key_len, _vector);
    _decrypt.Init(BlowfishCipher::kCbc, false, key, key_len, _vector);
    // Zeroed memory reads as payload length 0. If the allocation fails the pointer stays null,
    // which the methods test for.
    _blob = static_cast<unsigned char*>(calloc(1, Challenge::kSize));
  }
  ChallengeImpl(const ChallengeImpl&) = delete;
  ChallengeImpl& operator=(const ChallengeImpl&) = delete;
  ~ChallengeImpl() {
    DropBlob();
    OPENSSL_cleanse(_vector, sizeof(_vector));
  }

  bool Generate() {
    DropBlob();
    _blob = static_cast<unsigned char*>(calloc(1, Challenge::kSize));
    if (!_blob) return false;
    for (unsigned i = 0; i < kPayload; ++i)
      _blob[kPayloadOffset + i] = static_cast<unsigned char>(myrandom(256));
    // The length has to be in place before Sign, because PayloadDigest reads it from the blob;
    // with the 0 left by calloc the signature would cover no payload bytes.
    PutU32(_blob, kPayload);
    if (!Crypt(_encrypt) || !Sign()) {
      DropBlob();
      return false;
    }
    return true;
  }

  bool Sign() {
    if (!_blob) return false;
    unsigned char digest[20];
    PayloadDigest(digest);
    PkeyPtr key = DecodeDsa(_private, _private_len, EVP_PKEY_KEYPAIR);
    if (!key) return false;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(tarvo_crypto_context(), key.get(), nullptr));
    // DER signatures vary in length, so the area is filled first and the bytes behind a shorter
    // signature remain 0xFF.
    memset(_blob + kSigOffset, 0xFF, kSigArea);
    size_t sig_len = kSigArea;
    // The signature needs room for its worst case before it is made.
    size_t need = 0;
    // With a null output the call only reports the largest possible signature size, which is
    // checked against the 100-byte area.
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_sign(ctx.get(), nullptr, &need, digest, sizeof(digest)) != 1 || need > kSigArea)
      return false;
    if (EVP_PKEY_sign(ctx.get(), _blob + kSigOffset, &sig_len, digest, sizeof(digest)) != 1)
      return false;
    PutU32(_blob + kSigLenOffset, static_cast<uint32_t>(sig_len));
    return true;
  }

  bool Verify() const {
    if (!_blob) return false;
    unsigned char digest[20];
    PayloadDigest(digest);
    uint32_t sig_len = GetU32(_blob + kSigLenOffset);
    // The length comes from the blob itself; 101 would already make the verification read past the
    // blob's end at 520 + 100 = 620.
    if (sig_len > kSigArea) return false;
    PkeyPtr key = DecodeDsa(_public, _public_len, EVP_PKEY_PUBLIC_KEY);
    if (!key) return false;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(tarvo_crypto_context(), key.get(), nullptr));
    // OpenSSL returns 0 for a mismatch and may return a negative value for an error, so only
    // exactly 1 counts as a valid signature.
    return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
           EVP_PKEY_verify(ctx.get(), _blob + kSigOffset, sig_len, digest, sizeof(digest)) == 1;
  }

  bool Resolve() {
    if (!_blob) return true;
    Crypt(_decrypt);
    uint32_t len = PayloadLength();
    unsigned char* payload = _blob + kPayloadOffset;
    uint32_t acc = 0x5D1C3A97u;
    // For a full payload the distance runs from -256 to 255. The accumulator is carried along, so
    // each answer byte depends on the bytes before it and the order cannot change.
    for (uint32_t i = 0; i < len; ++i)
      payload[i] = AnswerByte(&acc, payload[i],
                              static_cast<int32_t>(i) - static_cast<int32_t>(kPayload / 2));
    unsigned char digest[20];
    sha1_digest(payload, len, digest);
    memcpy(payload, digest, kAnswer);
    // The test keeps len - kAnswer from wrapping below zero. A 512-byte payload gets 492 filler
    // bytes, which are then encrypted together with the answer.
    if (len > kAnswer) memset(payload + kAnswer, 0xFF, len - kAnswer);
    PutU32(_blob, kAnswer);
    Crypt(_encrypt);
    return true;
  }

  bool IsEqual(ChallengeImpl& other) {
    // Two missing blobs are equal, one missing blob is not. Otherwise only the first len plaintext
    // bytes count, so differing filler does not matter.
    if (!_blob || !other._blob) return _blob == other._blob;
    uint32_t len = PayloadLength();
    if (len != other.PayloadLength()) return false;
    // Decryption works on copies so that neither blob is touched.
    unsigned char a[kPayload], b[kPayload];
    memcpy(a, _blob + kPayloadOffset, kPayload);
    memcpy(b, other._blob + kPayloadOffset, kPayload);
    bool same = _decrypt.SetIv(_vector) && _decrypt.Run(a, kPayload) &&
                other._decrypt.SetIv(other._vector) && other._decrypt.Run(b, kPayload) &&
                memcmp(a, b, len) == 0;
    OPENSSL_cleanse(a, sizeof(a));
    OPENSSL_cleanse(b, sizeof(b));
    return same;
  }

  unsigned char* _blob = nullptr;

 private:
  uint32_t PayloadLength() const {
    // Clamping keeps hashing and answering inside the payload whatever the length field holds: 600
    // is treated as 512.
    uint32_t len = GetU32(_blob);
    return len > kPayload ? kPayload : len;
  }

  void PayloadDigest(unsigned char* digest) const {
    sha1_digest(_blob + kPayloadOffset, PayloadLength(), digest);
  }

  // The whole payload, every time from the same vector.
  bool Crypt(BlowfishCipher& cipher) {
    // CBC carries its chaining state from one run to the next, hence the reset of the vector. The
    // 512 bytes are 64 whole blocks, so no padding is needed.
    return cipher.SetIv(_vector) && cipher.Run(_blob + kPayloadOffset, kPayload);
  }

  void DropBlob() {
    if (!_blob) return;
    // The wipe must come before free; OPENSSL_cleanse is used because a plain memset of memory
    // about to be freed may be optimised away.
    OPENSSL_cleanse(_blob, Challenge::kSize);
    free(_blob);
    _blob = nullptr;
  }

  const unsigned char* _public;
  unsigned _public_len;
  const unsigned char* _private;
  unsigned _private_len;
  BlowfishCipher _encrypt;
  BlowfishCipher _decrypt;
  unsigned char _vector[8];
};

Challenge::Challenge(const unsigned char* public_key, unsigned public_len,
                     const unsigned char* private_key, unsigned private_len,
                     const unsigned char* cipher_key, unsigned cipher_len)
    : _impl(new ChallengeImpl(public_key, public_len, private_key, private_len, cipher_key,
                              cipher_len)) {}
Challenge::~Challenge() { delete _impl; }

bool Challenge::Generate() { return _impl->Generate(); }
bool Challenge::Sign() { return _impl->Sign(); }
bool Challenge::Verify() { return _impl->Verify(); }
bool Challenge::Resolve() { return _impl->Resolve(); }
bool Challenge::operator!=(const Challenge& other) const { return !_impl->IsEqual(*other._impl); }
// A later Generate frees this memory and allocates a new blob, so the pointer must be fetched
// again after it.
unsigned char* Challenge::Content() { return _impl->_blob; }
const unsigned char* Challenge::Content() const { return _impl->_blob; }
unsigned Challenge::Size() const { return kSize; }
