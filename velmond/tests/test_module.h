// Test modules: a module registered in the framework with its own queue and wake-up block, served
// by a real detached thread running the standard loop over a table the test gives.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "kzr_common/kzr_oem_framework.h"
#include "kzr_common/kzr_oem_module.h"
#include "kzr_common/kzr_oem_thread.h"

// A module record served by the kit's dispatcher; only its rows, rule and context are used.
using test_module = kzr_oem_module;
// The context type of a test module's rows: a test that registers no context names no type.
struct test_module_ctx;

inline test_module* test_modules[KZR_MODULE_SLOTS];

// Modules registered since the last retirement, and those retired: a module's thread outlives
// its test, and a retired one runs none of its rows, which may reach what the test owned.
struct test_module_registry {
  std::mutex lock;
  std::vector<test_module*> of_test;
  std::set<const test_module*> retired;
};
// Never destroyed: module threads still dispatch while the process exits.
inline test_module_registry& test_modules_registry() {
  static auto* registry = new test_module_registry;
  return *registry;
}
inline thread_local const test_module* test_module_self;

inline int test_module_dispatch(cmd_q_data* item) {
  // Without rows a request is answered "no such act" and an indication freed.
  static test_module retired = [] {
    test_module m{};
    m.name = "retired test module";
    return m;
  }();
  test_module_registry& reg = test_modules_registry();
  bool gone;
  {
    std::lock_guard<std::mutex> hold(reg.lock);
    gone = reg.retired.count(test_module_self) != 0;
  }
  return kzr_oem_module_cmd_proc(gone ? &retired : test_modules[item->dest_m_id], item);
}

inline void* test_module_main(void* arg) {
  auto* desc = static_cast<kzr_oem_thread*>(arg);
  auto* m = reinterpret_cast<test_module*>(desc);
  test_module_self = m;
  kzr_oem_thread_loop(m->info.module_id, &desc->sig, &desc->queue, test_module_dispatch);
  return nullptr;
}

// Registers a module with the rows of `spec`; its thread starts only when start_thread is true
// (or later, by test_module_start), so a test can queue work for a module that is not yet running.
inline test_module* test_module_register(int32_t id, const kzr_oem_module& spec = {},
                                         bool start_thread = true) {
  auto* m = new test_module{};  // lives for the rest of the process, as module records do
  m->name = "test module";
  m->module_id = id;
  m->acts = spec.acts;
  m->inds = spec.inds;
  m->answer_rule = spec.answer_rule;
  m->ctx = spec.ctx;
  q_init(&m->thread.queue);
  kzr_thread_signal_init(&m->thread.sig);
  m->info = {id, &m->thread.sig, &m->thread.queue};
  test_modules[id] = m;
  {
    test_module_registry& reg = test_modules_registry();
    std::lock_guard<std::mutex> hold(reg.lock);
    reg.of_test.push_back(m);
  }
  kzr_oem_module_register(m);
  EXPECT_EQ(kzr_oem_register_thread_info(&m->info), 0);
  if (start_thread) {
    m->thread.stack_size = KZR_THREAD_STACK_SIZE;
    m->thread.start = test_module_main;
    EXPECT_EQ(kzr_oem_create_thread(&m->thread), 0);
  }
  return m;
}

inline void test_module_start(test_module* m) {
  m->thread.stack_size = KZR_THREAD_STACK_SIZE;
  m->thread.start = test_module_main;
  EXPECT_EQ(kzr_oem_create_thread(&m->thread), 0);
}

// Polls until cond holds or about thirty seconds have passed: a loaded machine can hold a module's
// thread, and its stand-in commands, for several seconds.
inline bool eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 3000; i++) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

// A request for act from the main module, served on the module's thread: the answer's error
// number, or INT32_MIN when no answer came within about thirty seconds (the request is then left
// to leak, as the module may still answer it).
inline int32_t test_module_ask(int32_t module_id, int32_t act) {
  auto* done = new std::atomic<bool>{false};
  cmd_q_data* item = kzr_malloc_cmd_q_data(E_KZR_CMD_REQ);
  item->src_m_id = MODULE_MAIN;
  item->dest_m_id = module_id;
  item->act_id = act;
  auto* data = static_cast<cmd_data*>(item->data);
  data->user_data = done;
  data->cb = [](cmd_q_data*, void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); };
  kzr_oem_send_cmd(item);  // a module not started answers at once
  if (!eventually([done] { return done->load(); })) return INT32_MIN;
  const int32_t error = data->error_code;
  kzr_free_cmd_q_data(item);
  delete done;
  return error;
}

// A barrier: returns once the module's thread has served everything queued to it before the call,
// because a request for an act the module lacks is answered behind them, in queue order. A test
// that checks nothing happened waits here instead of sleeping. False after about thirty seconds.
inline bool test_module_barrier(int32_t module_id) {
  constexpr int32_t kNoSuchAct = 0x7fff;
  return test_module_ask(module_id, kNoSuchAct) != INT32_MIN;
}

// Ends the modules the test registered: from the call on their threads run none of their rows,
// and a row that was running has returned. A fixture calls it before what the rows reach is gone.
inline void test_modules_retire() {
  test_module_registry& reg = test_modules_registry();
  std::vector<test_module*> ended;
  {
    std::lock_guard<std::mutex> hold(reg.lock);
    ended.swap(reg.of_test);
    reg.retired.insert(ended.begin(), ended.end());
  }
  // The barrier reaches the module now registered for the id; one replaced has no way in.
  for (test_module* m : ended) {
    if (m->thread.start && test_modules[m->module_id] == m) {
      EXPECT_TRUE(test_module_barrier(m->module_id)) << "module " << m->module_id << " is stuck";
    }
  }
}
