// Loading a full device store into conversations, read oldest first, newest first, shuffled or
// with reused slots, and filing one more received part into its message list (while loading) or
// into its conversations (once loaded), for stores of 255, 1,020 and 4,080 parts, each size and
// order in a fresh process so that none inherits another's heap. The SMS service's hooks come from
// the store's test doubles.
//
//   build-rel/bin/sms_store_bench [--parts=N (a multiple of 255) --order=NAME: that run only]
//                                 [benchmark flags]
//
// Instructions of one load (the filing alone is file_store, inclusive), which the machine's load
// does not move:
//   valgrind --tool=callgrind --toggle-collect='*load_store*' build-rel/bin/sms_store_bench
//     --parts=N --order=NAME --benchmark_filter=BM_BuildFullStore --benchmark_min_time=0
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kzr_sms_list_proc.h"
#include "sms_store_doubles.h"

namespace {

constexpr int kBlockParts = 255;
int g_store_parts = kBlockParts;
StoreOrder g_store_order = StoreOrder::kOldestFirst;

// Blocks of 255 parts, oldest first as they were written: 85 single received messages, 20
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

// The store as read in this run's order; the shuffle is the same on every run.
std::vector<TestPart> read_store() { return in_store_order(full_store(), g_store_order, 119); }

[[gnu::noinline]] void file_store(const std::vector<TestPart>& parts) {
  for (const TestPart& p : parts)
    if (kzr_sms_add_msg_node_to_list(make_test_node(p)) != 0) std::abort();
}

[[gnu::noinline]] void load_store(const std::vector<TestPart>& parts) {
  file_store(parts);
  if (kzr_creat_contact_list(E_KZR_SMS_STORAGE_NV) != 0) std::abort();
  kzr_sms_free_all_msg_lists();
}

void BM_BuildFullStore(benchmark::State& state) {
  reset_store();
  g_test_store_cfg.storage_type = E_KZR_SMS_STORAGE_NV;
  const std::vector<TestPart> parts = read_store();
  for (auto _ : state) {
    load_store(parts);
    state.PauseTiming();
    kzr_free_contact_list(2);
    state.ResumeTiming();
  }
  state.counters["parts"] = g_store_parts;
  state.SetLabel(store_order_name(g_store_order));
  reset_store();
}

void BM_FileOnePartIntoFullList(benchmark::State& state) {
  reset_store();
  file_store(read_store());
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
    if (msg_list_sort(head, make_test_node(extra)) != 0) std::abort();
    // The list again as the load left it: filled from empty, never changed behind its back.
    state.PauseTiming();
    kzr_sms_free_all_msg_lists();
    file_store(read_store());
    state.ResumeTiming();
  }
  reset_store();
}

// The conversation that holds the message whose first id is msg_id.
kzr_sms_contact* contact_holding(kzr_sms_contact_list_info* half, uint32_t msg_id) {
  for (kzr_sms_contact* c = half->contact_list; c != nullptr; c = c->next) {
    for (kzr_sms_contact_msg* m = c->msg_list; m != nullptr; m = m->next) {
      if (m->msg_id[0] == msg_id) return c;
    }
  }
  return nullptr;
}

void BM_AddOnePartToFullStore(benchmark::State& state) {
  reset_store();
  g_test_store_cfg.storage_type = E_KZR_SMS_STORAGE_NV;
  file_store(full_store());
  if (kzr_creat_contact_list(E_KZR_SMS_STORAGE_NV) != 0) std::abort();
  kzr_sms_free_all_msg_lists();
  kzr_sms_contact_list_info* half = sms_get_list_head_by_store_type(E_KZR_SMS_STORAGE_NV);
  const uint16_t messages = half->total_msg_cnt;
  // A received single message of a correspondent with many messages: matched, filed, re-ranked;
  // then taken out of its own conversation again, so that the store keeps its size.
  const char* number = "+447700900007";
  kzr_sms_msg_node* node =
      make_test_node({.tag = 1, .time = 8000, .number = number, .text = "one more", .id = 9999});
  for (auto _ : state) {
    if (kzr_add_single_msg_to_contact_list(E_KZR_SMS_STORAGE_NV, node) != 0) std::abort();
    state.PauseTiming();
    kzr_sms_contact* contact = contact_holding(half, 9999);
    if (contact == nullptr || kzr_delete_contact_list_msg(contact->contact_id, 9999) != 0 ||
        half->total_msg_cnt != messages) {
      state.SkipWithError("the added message was not taken out again");
      break;
    }
    state.ResumeTiming();
  }
  state.counters["messages"] = messages;
  kzr_sms_free_msg_node_chain(node);
  reset_store();
}

}  // namespace

// Runs this program once per store size and order, unless given one.
int main(int argc, char** argv) {
  if (argc < 3 || strncmp(argv[1], "--parts=", 8) != 0 || strncmp(argv[2], "--order=", 8) != 0) {
    for (int parts : {kBlockParts, 4 * kBlockParts, 16 * kBlockParts}) {
      for (StoreOrder order : kStoreOrders) {
        std::vector<std::string> args = {argv[0], "--parts=" + std::to_string(parts),
                                         std::string("--order=") + store_order_name(order)};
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
    }
    return 0;
  }
  g_store_parts = atoi(argv[1] + 8);
  if (g_store_parts < kBlockParts || g_store_parts % kBlockParts != 0) {
    fprintf(stderr, "--parts: a multiple of %d\n", kBlockParts);
    return 2;
  }
  const StoreOrder* order =
      std::find_if(std::begin(kStoreOrders), std::end(kStoreOrders),
                   [&](StoreOrder o) { return argv[2] + 8 == std::string(store_order_name(o)); });
  if (order == std::end(kStoreOrders)) {
    fprintf(stderr, "--order: oldest_first, newest_first, shuffled or reused_slots\n");
    return 2;
  }
  g_store_order = *order;
  printf("store of %d parts, read %s\n", g_store_parts, store_order_name(g_store_order));
  argv[2] = argv[0];
  argc -= 2;
  argv += 2;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RegisterBenchmark("BM_BuildFullStore", BM_BuildFullStore)
      ->Unit(benchmark::kMicrosecond);
  // Filing one more part does not depend on the order the store was read in.
  if (g_store_order == StoreOrder::kOldestFirst) {
    benchmark::RegisterBenchmark("BM_FileOnePartIntoFullList", BM_FileOnePartIntoFullList);
    benchmark::RegisterBenchmark("BM_AddOnePartToFullStore", BM_AddOnePartToFullStore);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
