// The start-up's code pages given back once the daemon has started.
#include "kzr_main/kzr_start_text.h"

#include <sys/mman.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_timer.h"

namespace {

struct span_of_file {
  uintptr_t start, end;
};

// The mappings of files that are not writable and hold no private copy of a page: dropping their
// pages loses nothing, the next touch maps them again from the page cache.
[[nodiscard]] int clean_file_mappings(std::vector<span_of_file>* out) {
  // The process's own view of its memory, the same on the device.
  std::ifstream in("/proc/self/smaps");
  if (!in) return -1;
  span_of_file span = {};
  bool candidate = false;
  for (std::string line; std::getline(in, line);) {
    uintptr_t start = 0, end = 0;
    char perms[8] = {};
    int path_at = 0;
    if (sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %7s %*s %*s %*s %n", &start, &end, perms,
               &path_at) == 3 &&
        path_at > 0) {
      // Starting with "/": a file; a writable mapping may be written at any time.
      candidate = line[static_cast<size_t>(path_at)] == '/' && perms[1] != 'w';
      span = {start, end};
      continue;
    }
    unsigned long anon_kib = 0;
    if (candidate && sscanf(line.c_str(), "Anonymous: %lu kB", &anon_kib) == 1) {
      if (anon_kib == 0) out->push_back(span);
      candidate = false;
    }
  }
  return in.bad() ? -1 : 0;
}

// The modules' first reads after start (the SIM, the network, the counters) are done well within
// this.
constexpr uint32_t kStartWorkSec = 60;

int release_cb(void*) {
  kzr_release_start_text();
  return 0;
}

kzr_timer_t release_timer = {kStartWorkSec, 0, 0, 0, release_cb, nullptr};

}  // namespace

int kzr_release_start_text_later() { return kzr_timer_start(&release_timer); }

void kzr_release_start_text() {
  std::vector<span_of_file> spans;
  if (clean_file_mappings(&spans) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "start-up pages kept: cannot read the memory map\n");
    return;
  }
  for (const span_of_file& s : spans)
    if (madvise(reinterpret_cast<void*>(s.start), s.end - s.start, MADV_DONTNEED) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "start-up pages kept at %" PRIxPTR ": %s\n", s.start,
                  strerror(errno));
}
