#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <string>

#include "kzr_main/kzr_start_text.h"
#include "test_root.h"

namespace {

// Resident KiB of the mapping that starts at `at`, from this process's own map; -1 when absent.
long ResidentKib(const void* at) {
  std::ifstream in("/proc/self/smaps");
  bool found = false;
  for (std::string line; std::getline(in, line);) {
    uintptr_t start = 0, end = 0;
    if (sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " ", &start, &end) == 2 &&
        line.find(' ') < line.find(':'))
      found = start == reinterpret_cast<uintptr_t>(at);
    long kib = 0;
    if (found && sscanf(line.c_str(), "Rss: %ld kB", &kib) == 1) return kib;
  }
  return -1;
}

class StartText : public TestRoot {};

// Pages of a file mapping nobody can write go and come back as they were; a page written in this
// process (as the loader relocates data, then makes it read-only) is its only copy and stays, and
// so does a mapping that may be written at any time.
TEST_F(StartText, CleanFilePagesLeaveAndWrittenOnesStay) {
  constexpr size_t kLen = 64 * 1024;
  std::string content(kLen, '\0');
  for (size_t i = 0; i < kLen; i++) content[i] = static_cast<char>('a' + i % 26);
  Write("/data/code", content);
  const struct {
    const char* name;
    int prot;
    bool written;  // a page changed in this process, then the mapping made read-only
    bool gone;     // not resident after the release
  } cases[] = {
      {"read-only", PROT_READ, false, true},
      {"relocated", PROT_READ | PROT_WRITE, true, false},
      {"writable", PROT_READ | PROT_WRITE, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = open(kzr_root_path("/data/code").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto* p = static_cast<char*>(mmap(nullptr, kLen, c.prot, MAP_PRIVATE, fd, 0));
    close(fd);
    ASSERT_NE(p, MAP_FAILED);
    if (c.written) {
      p[0] = '#';
      ASSERT_EQ(mprotect(p, kLen, PROT_READ), 0);
    }
    ASSERT_EQ(std::string(p + 1, kLen - 1), content.substr(1));  // every page resident
    ASSERT_EQ(ResidentKib(p), static_cast<long>(kLen / 1024));

    kzr_release_start_text();
    if (c.gone)
      EXPECT_EQ(ResidentKib(p), 0);
    else
      EXPECT_GT(ResidentKib(p), 0);
    EXPECT_EQ(p[0], c.written ? '#' : content[0]);
    EXPECT_EQ(std::string(p + 1, kLen - 1), content.substr(1));
    ASSERT_EQ(munmap(p, kLen), 0);
  }
}

}  // namespace
