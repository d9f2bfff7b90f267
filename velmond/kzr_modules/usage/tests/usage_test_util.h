// Shared by the usage module's tests: a clock set to a date, and the log lines of a stretch of
// code.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/usage/kzr_usage_time_utility.h"
#include "kzr_root.h"
#include "test_log.h"

// Puts the usage module's clock on a UTC date ("YYYY-MM-DD hh:mm:ss") until destroyed.
class UsageClock {
 public:
  explicit UsageClock(const char* utc) { Set(utc); }
  explicit UsageClock(time_t t) {
    now_ = t;
    kzr_usage_set_clock(&Read);
  }
  ~UsageClock() { kzr_usage_set_clock(nullptr); }
  static void Set(const char* utc) {
    struct tm tm = {};
    ASSERT_NE(strptime(utc, "%Y-%m-%d %H:%M:%S", &tm), nullptr) << utc;
    now_ = timegm(&tm);
    kzr_usage_set_clock(&Read);
  }
  static void Set(time_t t) { now_ = t; }

 private:
  static time_t Read() { return now_; }
  static inline time_t now_ = 0;
};
