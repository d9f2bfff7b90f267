// The random walk over both message stores (sms_walk_steps.h): a fresh seed each run, printed; a
// seed given in KZR_SMS_WALK_SEED repeats a walk. A seed that once failed stands as a named case in
// sms_step_case_test.cc.
#include <gtest/gtest.h>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_test_seed.h"
#include "sms_walk_steps.h"

namespace {

// Long enough to fill both stores, restart and change cards a few times; a few seconds a run.
constexpr int kSteps = 150;

class SmsWalk : public sms_walk::SmsWalkSteps {};

TEST_F(SmsWalk, ListsAndCountsFollowTheModemStoresThroughRandomSteps) {
  // Every check reads both stores and every read logs its record: only errors are logged, or the
  // log would cost more than the walk. The seed repeats a walk to be looked at closer.
  const int32_t level = kzr_oem_log_level.exchange(KZR_OEM_LOG_ERROR);
  Begin(kzr_test_seed("KZR_SMS_WALK_SEED"));
  Walk(kSteps);
  kzr_oem_log_level = level;
}

}  // namespace
