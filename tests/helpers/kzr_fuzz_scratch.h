// A scratch folder for one fuzzer process, removed when the process exits: a fuzzer's run ends in
// exit(), never in a destructor of the test's own.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

inline std::string kzr_fuzz_scratch_dir(const char* prefix) {
  static std::string dir;
  std::string tmpl = std::string("/tmp/") + prefix + "_XXXXXX";
  if (!mkdtemp(tmpl.data())) abort();
  dir = tmpl;
  atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  });
  return dir;
}
