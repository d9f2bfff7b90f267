// Shared pieces of the dial-up tests: a scratch root whose log the test can read, the stand-in
// modem card and a condition poll.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_test_at_modem.h"
#include "test_root.h"

// Polls until cond holds or about 30 s have passed.
inline bool dial_eventually(const std::function<bool()>& cond) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

class DialTest : public TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    log_ = fopen((root_ + "/velmond.log").c_str(), "ae");
    ASSERT_NE(log_, nullptr);
    kzr_oem_log_set_file(log_);
    level_ = kzr_oem_log_level.exchange(KZR_OEM_LOG_LOW);
  }
  void TearDown() override {
    modem_.Stop();
    kzr_oem_log_level = level_;
    kzr_oem_log_set_file(nullptr);
    if (log_) fclose(log_);
    TestRoot::TearDown();
  }
  std::string Log() {
    fflush(log_);
    return Slurp("/velmond.log");
  }
  bool Logged(const std::string& text) { return Log().find(text) != std::string::npos; }

  KzrTestAtModem modem_;
  FILE* log_ = nullptr;
  int32_t level_ = 0;
};
