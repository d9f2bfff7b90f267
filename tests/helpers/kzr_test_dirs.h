// Where a test program, benchmark or fuzzer finds the source tree and its build. Asked at run time
// rather than compiled in: an object that names no folder of its clone is the same in every clone,
// so a fresh clone's build is served by the ccache another clone's build filled.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

// The build folder: every program of the build lives in <build>/bin.
inline const std::string& kzr_test_binary_dir() {
  static const std::string dir = [] {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path = n > 0 ? std::string(self, size_t(n)) : std::string();
    size_t bin = path.rfind("/bin/");
    if (bin == std::string::npos || bin == 0) {
      fprintf(stderr, "%s is not in a build's bin folder\n", path.c_str());
      abort();
    }
    return path.substr(0, bin);
  }();
  return dir;
}

// The source tree: ctest names it in KZR_SOURCE_DIR; a program run by hand reads it from its
// build's CMakeCache.txt.
inline const std::string& kzr_test_source_dir() {
  static const std::string dir = [] {
    const char* given = getenv("KZR_SOURCE_DIR");
    if (given != nullptr && *given != '\0') return std::string(given);
    const std::string cache = kzr_test_binary_dir() + "/CMakeCache.txt";
    const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    std::ifstream in(cache);
    for (std::string line; std::getline(in, line);)
      if (line.starts_with(key)) return line.substr(key.size());
    fprintf(stderr, "no source folder: KZR_SOURCE_DIR is unset and %s does not name one\n",
            cache.c_str());
    abort();
  }();
  return dir;
}
