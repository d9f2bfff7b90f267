// A 620-byte challenge blob: a payload length, 512 payload bytes kept Blowfish-CBC encrypted, and
// a DSA signature over the SHA-1 of the encrypted payload.
//   0: u32 payload length (0 new, 512 generated, 20 resolved)   4: 512 payload bytes
//   516: u32 signature length   520: 100-byte DER signature area, 0xFF after the signature
#ifndef LIBTARVO_CHALLENGE_H
#define LIBTARVO_CHALLENGE_H

class ChallengeImpl;

class Challenge {
 public:
  static constexpr unsigned kSize = 620;

  // DER DSA keys (public as SubjectPublicKeyInfo or the bare DSA form, private as PKCS#8 or the
  // DSA private key structure) stay the caller's memory. The cipher key keys the payload cipher.
  Challenge(const unsigned char* public_key, unsigned public_len, const unsigned char* private_key,
            unsigned private_len, const unsigned char* cipher_key, unsigned cipher_len);
  Challenge(const Challenge&) = delete;
  Challenge& operator=(const Challenge&) = delete;
  virtual ~Challenge();

  // A fresh blob of 512 random bytes, encrypted and signed; on failure the challenge has no blob.
  virtual bool Generate();
  virtual bool Sign();
  virtual bool Verify();
  // Replaces the payload by its 20-byte answer.
  virtual bool Resolve();
  virtual bool operator!=(const Challenge& other) const;
  // Null once a failed Generate has dropped the blob.
  virtual unsigned char* Content();
  virtual const unsigned char* Content() const;
  virtual unsigned Size() const;

 private:
  ChallengeImpl* _impl;
};

#endif  // LIBTARVO_CHALLENGE_H
