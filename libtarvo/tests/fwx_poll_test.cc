#include "fwx_poll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// The wait ends at the first reading of 999 or more, or when the bound refuses another round; it
// sleeps the interval between readings and never after the last one.
TEST(FwxPoll, EndsWithTheRequestOrTheBound) {
  const struct Case {
    const char* what;
    std::vector<tFWXStatus> readings;  // the last one repeats
    int rounds;                        // readings the bound lets go on; -1: no bound
    tFWXStatus status;
    int reads;
  } cases[] = {
      {"ended at once", {eOS_Ok}, -1, eOS_Ok, 1},
      {"ends after two waits",
       {eOS_Idle, eOS_Idle, eOS_NoSoftwareError},
       -1,
       eOS_NoSoftwareError,
       3},
      {"a refusal ends it", {eOS_Idle, eOS_OngoingRequestError}, -1, eOS_OngoingRequestError, 2},
      {"bound before the end", {eOS_Idle}, 2, eOS_Idle, 3},
      {"bound of none", {eOS_Idle, eOS_Ok}, 0, eOS_Idle, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int reads = 0, asked = 0;
    std::vector<unsigned> slept;
    auto read = [&] { return c.readings[std::min<size_t>(reads++, c.readings.size() - 1)]; };
    auto more = [&](tFWXStatus s) {
      EXPECT_LT(static_cast<unsigned>(s), static_cast<unsigned>(eOS_Ok));
      return c.rounds < 0 || asked++ < c.rounds;
    };
    tFWXStatus status = fwx_poll_request(read, more, 7, [&](unsigned ms) { slept.push_back(ms); });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(slept, std::vector<unsigned>(c.reads - 1, 7u));
  }
  EXPECT_TRUE(fwx_poll_unbounded(eOS_Idle));
}

}  // namespace
