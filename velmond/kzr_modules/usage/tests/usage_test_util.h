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

// Collects what the daemon logs (every level) into a file of the device root while it lives.
class LogCapture {
 public:
  LogCapture() : path_(kzr_root_path("/data/velmond.log")) {
    file_ = fopen(path_.c_str(), "w+");
    kzr_oem_log_set_file(file_);
    level_ = kzr_oem_log_level.exchange(KZR_OEM_LOG_LOW);
  }
  ~LogCapture() {
    kzr_oem_log_level = level_;
    kzr_oem_log_set_file(nullptr);
    if (file_) fclose(file_);
  }
  std::string Text() {
    if (!file_) return "";
    fflush(file_);
    std::string text;
    rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, file_)) > 0) text.append(buf, n);
    return text;
  }
  bool Has(const std::string& text) { return Text().find(text) != std::string::npos; }

 private:
  std::string path_;
  FILE* file_ = nullptr;
  int32_t level_ = 0;
};
