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

// Puts the usage module's wall clock on a UTC date ("YYYY-MM-DD hh:mm:ss"), and its uptime clock
// at a fixed start, until destroyed. Setting the date steps the wall clock alone; Pass moves both.
class UsageClock {
 public:
  explicit UsageClock(const char* utc) { Set(utc); }
  explicit UsageClock(time_t t) {
    now_ = t;
    Install();
  }
  ~UsageClock() {
    kzr_usage_set_clock(nullptr);
    kzr_usage_set_uptime_clock(nullptr);
  }
  static void Set(const char* utc) {
    struct tm tm = {};
    ASSERT_NE(strptime(utc, "%Y-%m-%d %H:%M:%S", &tm), nullptr) << utc;
    now_ = timegm(&tm);
    Install();
  }
  static void Set(time_t t) { now_ = t; }
  static void Pass(time_t seconds) {
    now_ += seconds;
    uptime_ += seconds;
  }

 private:
  static void Install() {
    kzr_usage_set_clock(&Read);
    kzr_usage_set_uptime_clock(&Uptime);
  }
  static time_t Read() { return now_; }
  static time_t Uptime() { return uptime_; }
  static inline time_t now_ = 0;
  static inline time_t uptime_ = 1000;
};
