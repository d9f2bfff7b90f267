// Loading a full device store into conversations, and filing one more received part into its
// message list (while loading) or into its conversations (once loaded), for stores of 255, 1,020
// and 4,080 parts, each size in a fresh process so that none inherits another's heap. The SMS
// service's hooks come from the store's test doubles.
//
//   build-rel/bin/sms_store_bench [--parts=N (a multiple of 255: that size only)] [benchmark flags]
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kzr_sms_list_proc.h"
#include "sms_store_doubles.h"

namespace {

constexpr int kBlockParts = 255;
int g_store_parts = kBlockParts;

// Blocks of 255 parts, read oldest first as the store is: 85 single received messages, 20
// received messages of three parts and 11 sent messages of two parts to five numbers each, from
// 30 correspondents. Later blocks reuse the references, minutes apart.
std::vector<TestPart> full_store() {
  static char numbers[30][KZR_SMS_NUMBER_SIZE];
  for (int i = 0; i < 30; i++) snprintf(numbers[i], sizeof numbers[i], "+44770090%04d", i);
  std::vector<TestPart> parts;
  uint32_t id = 1;
  uint32_t time = 1000;
  for (int block = 0; block < g_store_parts / kBlockParts; block++) {
    for (int i = 0; i < 85; i++) {
      parts.push_back({.tag = uint32_t(i % 2),
                       .time = time += 60,
                       .number = numbers[i % 30],
                       .text = "a single received message",
                       .id = id++});
    }
    for (int i = 0; i < 20; i++) {
      time += 60;
      for (uint8_t index = 1; index <= 3; index++) {
        parts.push_back({.tag = 1,
                         .ref = uint16_t(i + 1),
                         .total = 3,
                         .index = index,
                         .time = time,
                         .number = numbers[(i * 7) % 30],
                         .text = "one part of a long received message",
                         .id = id++});
      }
    }
    for (int i = 0; i < 11; i++) {
      time += 60;
      for (int r = 0; r < 5; r++) {
        for (uint8_t index = 1; index <= 2; index++) {
          parts.push_back({.tag = 2,
                           .ref = uint16_t(100 + i),
                           .total = 2,
                           .index = index,
                           .time = time,
                           .number = numbers[(i + r) % 30],
                           .text = "one part of a message sent to five",
                           .id = id++});
        }
      }
    }
  }
  return parts;
}

void BM_BuildFullStore(benchmark::State& state) {
  reset_store();
  g_test_store_cfg.storage_type = E_KZR_SMS_STORAGE_NV;
  const std::vector<TestPart> parts = full_store();
  for (auto _ : state) {
    for (const TestPart& p : parts) kzr_sms_add_msg_node_to_list(make_test_node(p));
    kzr_creat_contact_list(E_KZR_SMS_STORAGE_NV);
    kzr_sms_free_all_msg_lists();
    state.PauseTiming();
    kzr_free_contact_list(2);
    state.ResumeTiming();
  }
  state.counters["parts"] = g_store_parts;
  reset_store();
}
BENCHMARK(BM_BuildFullStore)->Unit(benchmark::kMicrosecond);

void BM_FileOnePartIntoFullList(benchmark::State& state) {
  reset_store();
  for (const TestPart& p : full_store()) kzr_sms_add_msg_node_to_list(make_test_node(p));
  kzr_sms_msg_node** head = kzr_sms_get_msg_list_head(E_KZR_SMS_LIST_RECEIVED);
  // Part 2 of a long message in the middle of the list: the index search runs before the filing.
  const TestPart extra = {.tag = 1,
                          .ref = 10,
                          .total = 3,
                          .index = 2,
                          .time = 7000,
                          .number = "+447700900063",
                          .text = "a repeated part",
                          .id = 9999};
  for (auto _ : state) {
    msg_list_sort(head, make_test_node(extra));
    // The list again as the load left it: filled from empty, never changed behind its back.
    state.PauseTiming();
    kzr_sms_free_all_msg_lists();
    for (const TestPart& p : full_store()) kzr_sms_add_msg_node_to_list(make_test_node(p));
    state.ResumeTiming();
  }
  reset_store();
}
BENCHMARK(BM_FileOnePartIntoFullList);

void BM_AddOnePartToFullStore(benchmark::State& state) {
  reset_store();
  g_test_store_cfg.storage_type = E_KZR_SMS_STORAGE_NV;
  for (const TestPart& p : full_store()) kzr_sms_add_msg_node_to_list(make_test_node(p));
  kzr_creat_contact_list(E_KZR_SMS_STORAGE_NV);
  kzr_sms_free_all_msg_lists();
  // A received single message of a correspondent with many messages: matched, filed, re-ranked.
  kzr_sms_msg_node* node = make_test_node(
      {.tag = 1, .time = 8000, .number = "+447700900007", .text = "one more", .id = 9999});
  for (auto _ : state) {
    kzr_add_single_msg_to_contact_list(E_KZR_SMS_STORAGE_NV, node);
    state.PauseTiming();
    kzr_sms_contact_list_info* half = sms_get_list_head_by_store_type(E_KZR_SMS_STORAGE_NV);
    kzr_delete_contact_list_msg(half->contact_list->contact_id, 9999);
    state.ResumeTiming();
  }
  kzr_sms_free_msg_node_chain(node);
  reset_store();
}
BENCHMARK(BM_AddOnePartToFullStore);

}  // namespace

// Runs this program once per store size, unless given one.
int main(int argc, char** argv) {
  if (argc < 2 || strncmp(argv[1], "--parts=", 8) != 0) {
    for (int parts : {kBlockParts, 4 * kBlockParts, 16 * kBlockParts}) {
      std::vector<std::string> args = {argv[0], "--parts=" + std::to_string(parts)};
      args.insert(args.end(), argv + 1, argv + argc);
      std::vector<char*> child;
      for (std::string& a : args) child.push_back(a.data());
      child.push_back(nullptr);
      fflush(stdout);
      pid_t pid;
      int status = 0;
      if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, child.data(), environ) != 0 ||
          waitpid(pid, &status, 0) != pid || status != 0)
        return 1;
    }
    return 0;
  }
  g_store_parts = atoi(argv[1] + 8);
  if (g_store_parts < kBlockParts || g_store_parts % kBlockParts != 0) {
    fprintf(stderr, "--parts: a multiple of %d\n", kBlockParts);
    return 2;
  }
  printf("store of %d parts\n", g_store_parts);
  argv[1] = argv[0];
  argc--;
  argv++;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
