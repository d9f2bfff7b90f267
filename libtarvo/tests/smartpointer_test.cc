/*
 * Checks shared ownership by counting destructor runs: copies and assignments must keep the object
 * alive, and the last release must delete it exactly once. The count lives outside the object, so
 * it can still be read afterwards.
 */
#include "smartpointer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "smartarrpointer.h"

namespace {
// The int must outlive the object, since the destructor writes to it.
struct Counted {
  explicit Counted(int* deaths) : deaths(deaths) {}
  ~Counted() { ++*deaths; }
  int* deaths;
};
}  // namespace

TEST(SmartPointer, DeletesTheObjectOnceOnTheLastRelease) {
  int deaths = 0;
  {
    SmartPointer<Counted> a(new Counted(&deaths));
    {
      SmartPointer<Counted> b(a);
      SmartPointer<Counted> c;
      c = b;
      c = c;  // self-assignment keeps it alive
      EXPECT_EQ(c->deaths, &deaths);
    }
    EXPECT_EQ(deaths, 0);
  }
  EXPECT_EQ(deaths, 1);
}

TEST(SmartPointer, AssigningNullReleasesAndEmpties) {
  int deaths = 0;
  SmartPointer<Counted> a(new Counted(&deaths));
  a = static_cast<Counted*>(nullptr);
  EXPECT_EQ(deaths, 1);
  EXPECT_TRUE(a.empty());
  a.UnBind();  // harmless when empty
#ifndef NDEBUG
  // The assertion stops a use of an empty pointer; without assertions that use is undefined, so
  // there is nothing to test.
  EXPECT_DEATH(
      {
        SmartPointer<Counted> e;
        (void)e->deaths;
      },
      "");
#endif
}

TEST(SmartPointer, CopiesOnManyThreadsCountCorrectly) {
  int deaths = 0;
  SmartPointer<Counted> shared(new Counted(&deaths));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Capturing by value gives each thread its own reference, so the threads contend only for the
    // count.
    threads.emplace_back([shared] {
      for (int i = 0; i < 2000; ++i) {
        SmartPointer<Counted> copy(shared);
        SmartPointer<Counted> other;
        other = copy;
      }
    });
  }
  // Once joined, the threads have dropped their references and `shared` holds the last one.
  for (auto& t : threads) t.join();
  EXPECT_EQ(deaths, 0);
  shared.UnBind();
  EXPECT_EQ(deaths, 1);
}

TEST(SmartArrPointer, DeletesWithArrayDelete) {
  SmartArrPointer<int> a(new int[4]{1, 2, 3, 4});
  SmartArrPointer<int> b(a);
  a.UnBind();
  // The array must survive the release of `a`, because `b` still owns it.
  EXPECT_EQ(b[3], 4);
}
