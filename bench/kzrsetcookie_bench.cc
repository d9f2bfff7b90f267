// Record-store figures on the emulated NAND: writes per second, pages programmed per page of
// payload (write amplification), and how evenly a long run of writes spreads erases over blocks.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "kzr_nand.h"
#include "kzr_oem_parti_flash.h"
#include "kzr_oem_parti_op_if.h"
#include "kzr_test_scratch.h"

namespace {

// A scratch device root holding a fresh 32-block "oem" partition.
class Root {
 public:
  Root() {
    dir_ = kzr_test_mkdtemp("kzr_bench");
    setenv("KZR_ROOT", dir_.c_str(), 1);
    system(("mkdir -p '" + dir_ + "/proc' '" + dir_ + "/dev'").c_str());
    std::ofstream(dir_ + "/proc/mtd") << "dev:    size   erasesize  name\n"
                                      << "mtd0: 00400000 00020000 \"oem\"\n";
    std::ofstream(dir_ + "/dev/mtd0") << std::string(32 * 131072, '\xff');
    std::ofstream(dir_ + "/dev/mtd0.nand") << "page_size 2048\npages_per_block 64\nblocks 32\n";
    if (mtd_scan_partitions() != 1) std::abort();  // the one partition written just above
    kzr_nand_stats_reset();
    kzr_oem_parti_idx_init(nullptr);
  }
  ~Root() {
    kzr_oem_parti_idx_deinit(nullptr);
    std::error_code ec;
    kzr_test_remove_tree(dir_, ec);
    unsetenv("KZR_ROOT");
  }

 private:
  std::string dir_;
};

int write_record(uint16 session, uint32 element, std::vector<uint8>* data) {
  s_kzr_oem_element_info q = {session,     element, 0, uint32(data->size()), uint32(data->size()),
                              data->data()};
  return kzr_oem_parti_rc_element_write(&q);
}

void report_erases(benchmark::State& state, uint32 first, uint32 last, const char* prefix) {
  const kzr_nand_stats& st = kzr_nand_stats_get();
  std::vector<uint32_t> counts(last - first + 1, 0);
  for (uint32 b = first; b <= last && b < st.erase_count.size(); b++)
    counts[b - first] = st.erase_count[b];
  auto [lo, hi] = std::minmax_element(counts.begin(), counts.end());
  state.counters[std::string(prefix) + "_erase_min"] = *lo;
  state.counters[std::string(prefix) + "_erase_max"] = *hi;
}

// Rewrites of one element of `size` bytes in each of four sessions in turn.
void BM_RecordWrites(benchmark::State& state) {
  Root root;
  std::vector<uint8> data(size_t(state.range(0)), 0x5A);
  uint64_t writes = 0;
  for (auto _ : state) {
    data[0] = uint8(writes);
    if (write_record(uint16(writes % 4), 1, &data) != 0) {
      state.SkipWithError("write failed");
      break;
    }
    writes++;
  }
  const kzr_nand_stats& st = kzr_nand_stats_get();
  double payload_pages = double(writes) * double(data.size()) / 2048.0;
  state.SetItemsProcessed(int64_t(writes));
  state.SetBytesProcessed(int64_t(writes * data.size()));
  state.counters["pages_per_write"] = double(st.pages_programmed) / double(writes);
  state.counters["write_amp"] = double(st.pages_programmed) / payload_pages;
}
BENCHMARK(BM_RecordWrites)->Arg(17)->Arg(1000)->Arg(8000)->Arg(100000);

// A long run: one hot record rewritten while cold records sit still, then the spread of erase
// counts over the data blocks and over the index log.
void BM_WearSpread(benchmark::State& state) {
  Root root;
  std::vector<uint8> cold(3000, 0xC0), hot(17, 0x11);
  for (uint16 s = 0; s < 4; s++) write_record(s, 1, &cold);
  uint64_t writes = 0;
  for (auto _ : state) {
    hot[0] = uint8(writes++);
    if (write_record(7, 9, &hot) != 0) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetItemsProcessed(int64_t(writes));
  report_erases(state, 0, KZR_OEM_PARTI_DATA_BLOCKS - 1, "data");
  report_erases(state, KZR_OEM_PARTI_IDX_FIRST_BLK, KZR_OEM_PARTI_IDX_LAST_BLK, "index");
}
BENCHMARK(BM_WearSpread)->Iterations(250000)->Unit(benchmark::kMillisecond);

}  // namespace

// The store traces every step on standard output; the report goes to the original output.
int main(int argc, char** argv) {
  int report_fd = dup(1);
  int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, 1);
  close(null_fd);
  std::ofstream report("/proc/self/fd/" + std::to_string(report_fd));
  benchmark::Initialize(&argc, argv);
  benchmark::ConsoleReporter console(benchmark::ConsoleReporter::OO_Tabular);
  console.SetOutputStream(&report);
  console.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&console);
  benchmark::Shutdown();
  return 0;
}
