/*
 * Checks the Mersenne twister class and the shared myrandom functions. Fixed seeds pin exact
 * outputs, so a change in seeding or in the number of discarded draws fails at once; the other
 * tests sample draws for their bounds, the INT_MIN guard and concurrent use.
 */
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <thread>
#include <vector>

#include "myrandom.h"

TEST(Mersenne, MatchesTheReferenceSequence) {
  CRandomMersenne r;
  r.Init0(5489);
  uint32_t v = 0;
  for (int i = 0; i < 10000; ++i) v = r.BRandom();
  // The C++ standard requires this 10000th output of std::mt19937 with its default seed 5489.
  EXPECT_EQ(v, 4123659995u);
  // RandomInit drops 37 outputs after seeding, so its first visible draw is the 38th of the plain
  // sequence.
  CRandomMersenne plain, warmed;
  plain.Init0(5489);
  warmed.RandomInit(5489);
  for (int i = 0; i < 37; ++i) plain.BRandom();
  EXPECT_EQ(warmed.BRandom(), plain.BRandom());
}

TEST(Mersenne, ArraySeedingFollowsTheReferenceThenSkips625) {
  // The reference array seeding of {0x123, 0x234, 0x345, 0x456} yields 1067595299, 955945823,
  // 477289528, ... once its state is regenerated; this generator has drawn 625 outputs by then.
  const unsigned seeds[] = {0x123, 0x234, 0x345, 0x456};
  CRandomMersenne r;
  r.RandomInitByArray(seeds, 4);
  EXPECT_EQ(r.BRandom(), 955945823u);
  EXPECT_EQ(r.BRandom(), 477289528u);
  CRandomMersenne none;
  none.RandomInitByArray(seeds, 0);
  CRandomMersenne same;
  same.Init0(19650218);
  EXPECT_EQ(none.BRandom(), same.BRandom());
}

TEST(Mersenne, IntervalGuardsAndBounds) {
  CRandomMersenne r;
  EXPECT_EQ(r.IRandom(3, 3), 3);
  EXPECT_EQ(r.IRandom(4, 3), INT_MIN);
  EXPECT_EQ(r.IRandomX(4, 3), INT_MIN);
  std::set<int> seen;
  for (int i = 0; i < 2000; ++i) {
    int v = r.IRandomX(0, 9);
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 9);
    seen.insert(v);
    double d = r.Random();
    ASSERT_GE(d, 0.0);
    ASSERT_LT(d, 1.0);
  }
  EXPECT_EQ(seen.size(), 10u);
  // This interval has 2^32 values, one more than a 32-bit width can hold; any result is valid.
  int full = r.IRandomX(INT_MIN, INT_MAX);
  (void)full;
}

TEST(SharedGenerator, MyrandomRangesAndGuards) {
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(myrandom(1), 0);
    int v = myrandom(1000);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 1000);
    int w = myrandom(INT_MIN);
    // INT_MIN itself is excluded: it is what the guard returns for 0 and -5.
    ASSERT_GE(w, -2147483647);
    ASSERT_LE(w, 0);
  }
  EXPECT_EQ(myrandom(0), INT_MIN);
  EXPECT_EQ(myrandom(-5), INT_MIN);
}

TEST(SharedGenerator, ManyThreadsDrawSafely) {
  std::vector<std::thread> threads;
  std::vector<std::vector<uint32_t>> draws(8);
  for (int t = 0; t < 8; ++t) {
    // Each thread fills only its own vector, so the generator is the only state they contend for.
    threads.emplace_back([&draws, t] {
      for (int i = 0; i < 5000; ++i) draws[t].push_back(myrandom32());
    });
  }
  for (auto& th : threads) th.join();
  std::set<uint32_t> all;
  for (auto& d : draws) all.insert(d.begin(), d.end());
  // A shared state corrupted by racing draws repeats values; 40000 fair draws almost never do.
  EXPECT_GT(all.size(), 39990u);
}
