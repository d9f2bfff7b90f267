// Module thread creation: detached threads with explicit stacks, and the thread-pid record.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "kzr_common/kzr_oem_framework.h"

constexpr uint32_t KZR_THREAD_STACK_SIZE = 65536;

struct kzr_thread {
  pthread_t tid;
  uint32_t stack_size;  // 0 selects KZR_THREAD_STACK_SIZE
  void* (*start)(void*);
  void* arg;
};

struct kzr_oem_thread {
  pthread_t tid;
  kzr_thread_signal sig;
  kzr_q queue;
  uint32_t stack_size;    // used as given
  void* (*start)(void*);  // receives the descriptor itself
};

[[nodiscard]] int kzr_thread_create(kzr_thread* desc);
[[nodiscard]] int kzr_oem_create_thread(kzr_oem_thread* desc);

// The calling thread's kernel thread id.
[[nodiscard]] int kzr_gettid();

// Appends "<name> pid:<tid>" for the calling thread to "/var/velmond_thread_pid".
void kzr_thread_pid_record(const char* name);
