// Any bytes as a configuration file: no crash, no over-read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "configscanner.h"

// Syntax error messages (on std::cerr) would drown the fuzzer's own output, which stays on the
// C stream stderr.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static std::ofstream null("/dev/null");
  std::cerr.rdbuf(null.rdbuf());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string copy(reinterpret_cast<const char*>(data), size);
  FILE* in = fmemopen(copy.data(), copy.size() ? copy.size() : 1, "r");
  if (!in) return 0;
  ConfigScanner scanner(in, false);
  ParseConfig(scanner, false, [](const std::string&, const std::string&) {});
  fclose(in);
  return 0;
}
