// The start-up's code pages given back once the daemon has started.
#include "kzr_main/kzr_start_text.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_timer.h"

namespace {

struct span_of_file {
  uintptr_t start, end;
};

// The code and constant data of the program and of every library loaded now, each library pinned
// first (RTLD_NODELETE) so that it stays mapped where it is: a range given up by an unloaded
// library could be memory of another use by the time its pages are dropped.
void loaded_code(std::vector<span_of_file>* out) {
  std::vector<std::string> names;
  (void)dl_iterate_phdr(  // the callback never stops the walk
      [](dl_phdr_info* info, size_t, void* data) {
        static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
        return 0;
      },
      &names);
  std::set<std::string> pinned = {""};  // the program itself
  for (const std::string& name : names) {
    if (name.empty()) continue;
    void* h = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    if (!h) continue;  // gone meanwhile, or not a file (the vDSO)
    pinned.insert(name);
    (void)dlclose(h);  // the pin stays; this only gives back the reference just taken
  }
  struct walk {
    const std::set<std::string>* pinned;
    std::vector<span_of_file>* out;
  } w = {&pinned, out};
  (void)dl_iterate_phdr(  // the callback never stops the walk
      [](dl_phdr_info* info, size_t, void* data) {
        auto* w = static_cast<walk*>(data);
        if (!w->pinned->count(info->dlpi_name)) return 0;
        for (int i = 0; i < info->dlpi_phnum; i++) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          // Mapped whole pages from the segment's first to its last.
          const uintptr_t page = static_cast<uintptr_t>(getpagesize());
          const uintptr_t at = info->dlpi_addr + ph.p_vaddr;
          if (ph.p_type == PT_LOAD && !(ph.p_flags & PF_W))
            w->out->push_back({at & ~(page - 1), (at + ph.p_memsz + page - 1) & ~(page - 1)});
        }
        return 0;
      },
      &w);
}

// The mappings of files that are not writable, hold no private copy of a page, and lie in the
// loaded code of `code`: dropping their pages loses nothing, the next touch maps them again from
// the page cache.
[[nodiscard]] int clean_file_mappings(const std::vector<span_of_file>& code,
                                      std::vector<span_of_file>* out) {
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
      candidate = line[static_cast<size_t>(path_at)] == '/' && perms[1] != 'w' &&
                  std::any_of(code.begin(), code.end(), [&](const span_of_file& c) {
                    return c.start <= start && end <= c.end;
                  });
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

[[nodiscard]] int release_cb(void*) {
  kzr_release_start_text();
  return 0;
}

kzr_timer_t release_timer = {kStartWorkSec, 0, 0, 0, release_cb, nullptr};

}  // namespace

int kzr_release_start_text_later() { return kzr_timer_start(&release_timer); }

void kzr_release_start_text() {
  std::vector<span_of_file> code, spans;
  loaded_code(&code);
  if (clean_file_mappings(code, &spans) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "start-up pages kept: cannot read the memory map\n");
    return;
  }
  for (const span_of_file& s : spans)
    if (madvise(reinterpret_cast<void*>(s.start), s.end - s.start, MADV_DONTNEED) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "start-up pages kept at %" PRIxPTR ": %s\n", s.start,
                  strerror(errno));
}
