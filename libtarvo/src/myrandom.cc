#include "myrandom.h"

#include <openssl/rand.h>
#include <sys/time.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <sstream>

#include "mymutex.h"
#include "smartpointer.h"

void CRandomMersenne::Init0(unsigned seed) { _engine.seed(seed); }

void CRandomMersenne::RandomInit(unsigned seed) {
  Init0(seed);
  _engine.discard(37);
}

void CRandomMersenne::RandomInitByArray(const unsigned* seeds, int count) {
  Init0(19650218u);
  if (count <= 0) return;
  // The reference array seeding; the engine offers no such seeding, so the state words are
  // computed here and loaded through the engine's standard text form.
  constexpr int n = 624;
  uint32_t mt[n];
  mt[0] = 19650218u;
  for (int i = 1; i < n; ++i)
    mt[i] = 1812433253u * (mt[i - 1] ^ (mt[i - 1] >> 30)) + static_cast<uint32_t>(i);
  int i = 1, j = 0;
  for (int k = n > count ? n : count; k > 0; --k) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525u)) + seeds[j] +
            static_cast<uint32_t>(j);
    if (++i >= n) {
      mt[0] = mt[n - 1];
      i = 1;
    }
    if (++j >= count) j = 0;
  }
  for (int k = n - 1; k > 0; --k) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941u)) - static_cast<uint32_t>(i);
    if (++i >= n) {
      mt[0] = mt[n - 1];
      i = 1;
    }
  }
  mt[0] = 0x80000000u;
  // The first 624 of the 625 discarded draws temper these words unchanged; loading them as the
  // engine's last generated block leaves it exactly at that point.
  std::stringstream text;
  for (uint32_t word : mt) text << word << ' ';
  text << n;
  text >> _engine;
  _engine.discard(1);
}

int CRandomMersenne::IRandom(int min, int max) {
  if (max < min) return INT_MIN;
  if (max == min) return min;
  int32_t interval =
      static_cast<int32_t>(static_cast<uint32_t>(max) - static_cast<uint32_t>(min) + 1u);
  int r = static_cast<int>(static_cast<double>(interval) * Random());
  int result = static_cast<int>(static_cast<uint32_t>(min) + static_cast<uint32_t>(r));
  return result > max ? max : result;
}

int CRandomMersenne::IRandomX(int min, int max) {
  if (max < min) return INT_MIN;
  if (max == min) return min;
  uint32_t n = static_cast<uint32_t>(max) - static_cast<uint32_t>(min) + 1u;
  if (n == 0) return static_cast<int>(BRandom());  // the full 32-bit range: every output fits
  if (n != _last_interval) {
    _rejection_limit = 0xFFFFFFFFu / n + (0xFFFFFFFFu % n == n - 1 ? 1 : 0);
    _last_interval = n;
  }
  uint32_t r;
  do r = BRandom();
  while (r / n >= _rejection_limit);
  return static_cast<int>(static_cast<uint32_t>(min) + r % n);
}

namespace {

// The shared generator; draws come from many threads, so each takes this lock.
struct SharedGenerator {
  SmartPointer<CRandomMersenne> holder;
  Mutex lock;

  CRandomMersenne& get() {
    if (holder.empty()) {
      timeval tv;
      gettimeofday(&tv, nullptr);
      uint32_t su = static_cast<uint32_t>(tv.tv_sec) + static_cast<uint32_t>(tv.tv_usec);
      uint32_t seed = su * (su + static_cast<uint32_t>(clock()));
      CRandomMersenne* generator = new CRandomMersenne;
      generator->RandomInit(seed);
      holder = generator;
    }
    return *holder;
  }
};

SharedGenerator& shared_generator() {
  static SharedGenerator shared;
  return shared;
}

}  // namespace

int myrandom(int n) {
  SharedGenerator& shared = shared_generator();
  MutexLock hold(shared.lock);
  return shared.get().IRandom(0, static_cast<int>(static_cast<uint32_t>(n) - 1u));
}

uint32_t myrandom32() {
  SharedGenerator& shared = shared_generator();
  MutexLock hold(shared.lock);
  return shared.get().BRandom();
}

int secure_random(int n) {
  // Draws beyond the largest multiple of n are thrown back, so every value is equally likely.
  const uint32_t limit = UINT32_MAX - UINT32_MAX % static_cast<uint32_t>(n);
  uint32_t value = 0;
  do {
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof(value)) != 1) std::abort();
  } while (value >= limit);
  return static_cast<int>(value % static_cast<uint32_t>(n));
}
