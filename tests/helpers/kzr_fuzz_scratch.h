// A scratch folder for one fuzzer process, removed when the process exits: a fuzzer's run ends in
// exit(), never in a destructor of the test's own.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kzr_test_scratch.h"

inline std::string kzr_fuzz_scratch_dir(const char* prefix) {
  static std::string dir;
  dir = kzr_test_mkdtemp(prefix);
  if (dir.empty()) abort();
  atexit([] {
    std::error_code ec;
    kzr_test_remove_tree(dir, ec);
  });
  return dir;
}
