// A scratch device root for one test: KZR_ROOT points at a fresh directory with the folders the
// daemon writes to, removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kzr_root.h"
#include "kzr_test_scratch.h"
#include "test_module.h"

class TestRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = kzr_test_mkdtemp("velmond_test");
    ASSERT_FALSE(root_.empty());
    setenv("KZR_ROOT", root_.c_str(), 1);
    for (const char* d : {"bin", "data", "var", "usr/oem", "sdcard", "tmp", "etc", "run"})
      std::filesystem::create_directories(root_ + "/" + d);
  }
  void TearDown() override {
    // The test's module threads go on; what their rows reach goes with the fixture.
    test_modules_retire();
    std::error_code ec;
    EXPECT_TRUE(kzr_test_remove_tree(root_, ec)) << root_ << ": " << ec.message();
  }
  // Contents of a device path, "" when missing.
  static std::string Slurp(const std::string& device_path) {
    std::ifstream in(kzr_root_path(device_path));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void Write(const std::string& device_path, const std::string& text) {
    std::ofstream(kzr_root_path(device_path)) << text;
  }
  static bool Exists(const std::string& device_path) {
    return std::filesystem::exists(kzr_root_path(device_path));
  }
  std::string root_;
};
