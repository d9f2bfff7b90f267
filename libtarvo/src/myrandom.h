// The library's pseudo-random numbers: MT19937 behind the CRandomMersenne interface, and one
// shared generator reached through myrandom() and myrandom32(). Not a cryptographic generator:
// secure_random() is.
#ifndef LIBTARVO_MYRANDOM_H
#define LIBTARVO_MYRANDOM_H

#include <cstdint>
#include <random>

class CRandomMersenne {
 public:
  CRandomMersenne() { Init0(5489u); }

  void Init0(unsigned seed);
  void RandomInit(unsigned seed);
  void RandomInitByArray(const unsigned* seeds, int count);
  uint32_t BRandom() { return static_cast<uint32_t>(_engine()); }
  double Random() { return BRandom() * (1.0 / 4294967296.0); }
  int IRandom(int min, int max);
  int IRandomX(int min, int max);

 private:
  std::mt19937 _engine;
  uint32_t _last_interval = 0;
  uint32_t _rejection_limit = 0;
};

extern "C" {
// A number in [0, n - 1] from the shared generator (the smallest int when n < 1).
int myrandom(int n);
uint32_t myrandom32();
}

// A number in [0, n - 1] (n >= 1) from the system's cryptographic generator, for values a peer
// must not predict.
int secure_random(int n);

#endif  // LIBTARVO_MYRANDOM_H
