#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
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

// Resident KiB of this program's own code, summed over its mappings.
long ProgramCodeKib() {
  std::ifstream in("/proc/self/smaps");
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  bool code = false;
  long total = 0;
  for (std::string line; std::getline(in, line);) {
    char perms[8] = {};
    if (sscanf(line.c_str(), "%*x-%*x %7s", perms) == 1 &&
        line.find(' ') < line.find(':')) {
      code = perms[2] == 'x' && line.ends_with(" " + self);
      continue;
    }
    long kib = 0;
    if (code && sscanf(line.c_str(), "Rss: %ld kB", &kib) == 1) total += kib;
  }
  return total;
}

class StartText : public TestRoot {};

// The program's own code leaves and runs on as it did.
TEST_F(StartText, TheProgramsCodeLeavesAndRunsOn) {
  const long before = ProgramCodeKib();
  ASSERT_GT(before, 0);
  kzr_release_start_text();
  EXPECT_LT(ProgramCodeKib(), before);
  EXPECT_EQ(ResidentKib(nullptr), -1);  // code across the program still runs
}

// A file mapped otherwise stays, whatever it holds: its owner may unmap it at any moment and the
// range be memory of another use by the time its pages would be dropped; and a page written in
// this process (as the loader relocates data, then makes it read-only) is its only copy.
TEST_F(StartText, FilesMappedOtherwiseStay) {
  constexpr size_t kLen = 64 * 1024;
  std::string content(kLen, '\0');
  for (size_t i = 0; i < kLen; i++) content[i] = static_cast<char>('a' + i % 26);
  Write("/data/code", content);
  const struct {
    const char* name;
    int prot;
    bool written;  // a page changed in this process, then the mapping made read-only
  } cases[] = {
      {"read-only", PROT_READ, false},
      {"relocated", PROT_READ | PROT_WRITE, true},
      {"writable", PROT_READ | PROT_WRITE, false},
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
    EXPECT_EQ(ResidentKib(p), static_cast<long>(kLen / 1024));
    EXPECT_EQ(p[0], c.written ? '#' : content[0]);
    ASSERT_EQ(munmap(p, kLen), 0);
  }
}

}  // namespace
