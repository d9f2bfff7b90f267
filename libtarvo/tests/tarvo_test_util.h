// Scratch directories and whole-file reads for the library's tests.
#ifndef LIBTARVO_TESTS_TARVO_TEST_UTIL_H
#define LIBTARVO_TESTS_TARVO_TEST_UTIL_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kzr_test_scratch.h"

// A fresh directory removed at the end of the test.
class ScratchDir {
 public:
  ScratchDir() : _path(kzr_test_mkdtemp("tarvo_test")) {}
  ~ScratchDir() {
    std::error_code ec;
    EXPECT_TRUE(kzr_test_remove_tree(_path, ec)) << _path << ": " << ec.message();
  }
  const std::string& path() const { return _path; }
  std::string file(const std::string& name) const { return _path + "/" + name; }

 private:
  std::string _path;
};

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteWholeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

#endif  // LIBTARVO_TESTS_TARVO_TEST_UTIL_H
