/*
 * Runs a watchdog loop over the module rows, one pass a second. Each pass first judges the
 * monitored rows by whether their kicked flag was set since the last pass, then raises the
 * soft-dog signal that asks for the next kick. A row's dog_count is refilled by a kick and lowered
 * by a silent pass; at zero a warning line goes to the record file. The thread prepares that file
 * before its first pass, because later writes open only a file that exists.
 */
#include "kzr_common/kzr_oem_soft_dog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_thread.h"
#include "kzr_root.h"
#include "kzr_time.h"

namespace {

kzr_thread_signal soft_dog_sig;
// No queue: the registry refuses it, so the watchdog can never be sent command items.
thread_info soft_dog_info = {MODULE_SOFT_DOG, &soft_dog_sig, nullptr};

// Appends one line; the file is created only by the preparation at the watchdog's start.
[[nodiscard]] bool soft_dog_append(const std::string& path, const char* text, bool create) {
  FILE* f = fopen(path.c_str(), create ? "ae" : "r+e");
  if (!f) return false;
  // The "r+" mode starts at offset 0, so without this seek a line would overwrite the start of the
  // record.
  fseek(f, 0, SEEK_END);
  fprintf(f, "%s\n", text);
  fclose(f);
  return true;
}

void* kzr_oem_soft_dog_thread(void*) {
  kzr_oem_soft_dog_file_init();
  for (;;) {
    // Judging before asking leaves each thread the whole sleep to answer; the other way round, a
    // kick would be looked for right after its request.
    kzr_oem_soft_dog_record();
    kzr_oem_soft_dog_notify();
    kzr_time_sleep_ms(1000);
  }
  return nullptr;
}

}  // namespace

int kzr_oem_send_softdog_signal(uint32_t module_id) {
  // An id of -1 cast to unsigned becomes 4294967295, so this one test refuses negative ids too.
  if (module_id >= KZR_MODULE_SLOTS) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s Invalid parameter thread_id = %d\n",
                "kzr_oem_send_softdog_signal", static_cast<int32_t>(module_id));
    return -1;
  }
  thread_info* info = kzr_oem_get_thread_info(module_id);
  if (!info) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s Invalid parameter thread_id = %d\n",
                "kzr_oem_send_softdog_signal", static_cast<int32_t>(module_id));
    return -1;
  }
  kzr_thread_signal_raise(info->sig, E_KZR_THREAD_SIG_SOFT_DOG);
  return 0;
}

void kzr_oem_soft_dog_record() {
  for (int32_t id = 0; id < KZR_MODULE_SLOTS; id++) {
    kzr_thread_base* row = kzr_thread_base_module_get(id);
    if (!row) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s Invalid parameter i = %d\n", "kzr_oem_soft_dog_record",
                  id);
      continue;
    }
    if (row->monitored.load() != 1) continue;
    // Cleared only after reading 1: a kick landing in between merges with this one.
    uint8_t one = 1;
    if (row->kicked.compare_exchange_strong(one, 0)) {
      row->dog_count.store(row->dog_reload);
    } else {
      row->dog_count.fetch_sub(1);
    }
    // With dog_reload 3, a kick sets the count to 3 and silent passes take it to 2, 1 and 0, so
    // the third one warns. The refill below makes a thread that stays silent warn again every
    // three passes.
    if (row->dog_count.load() == 0) {
      char line[128];
      snprintf(line, sizeof line,
               "WARNING Thread %s is long time without kicked dog! dog_count = 0x%x",
               row->thread_name, row->dog_reload);
      kzr_oem_soft_dog_file_write(line);
      row->dog_count.store(row->dog_reload);
    }
  }
}

void kzr_oem_soft_dog_notify() {
  for (int32_t id = 0; id < KZR_MODULE_SLOTS; id++) {
    kzr_thread_base* row = kzr_thread_base_module_get(id);
    if (!row) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s Invalid parameter i = %d\n", "kzr_oem_soft_dog_notify",
                  id);
      continue;
    }
    // A module that cannot be asked is said there; the others are still asked.
    if (row->monitored.load() == 1) (void)kzr_oem_send_softdog_signal(static_cast<uint32_t>(id));
  }
}

void kzr_oem_soft_dog_file_init() {
  std::string path = kzr_root_path(KZR_SOFT_DOG_FILE);
  struct stat st;
  // The size is tested here at start and not on each write. A file of exactly
  // KZR_SOFT_DOG_FILE_MAX bytes is kept and gets the separator line.
  if (stat(path.c_str(), &st) != 0 || st.st_size > KZR_SOFT_DOG_FILE_MAX) {
    FILE* f = fopen(path.c_str(), "we");  // a new, empty record
    if (f) fclose(f);
    return;
  }
  if (!soft_dog_append(path, "========here is new log=======", false))
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "watchdog record %s cannot be written\n", path.c_str());
}

void kzr_oem_soft_dog_file_write(const char* text) {
  std::string path = kzr_root_path(KZR_SOFT_DOG_FILE);
  if (!text || !soft_dog_append(path, text, false))
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s file isnot exists %s\n", "kzr_oem_soft_dog_file_write",
                KZR_SOFT_DOG_FILE);
}

int kzr_oem_soft_dog_init() {
  if (kzr_thread_judge_disable(MODULE_SOFT_DOG)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "MODULE_SOFT_DOG Thread isnot init!!!\n");
    return -1;
  }
  // The signal must be ready before registration, since from then on other threads can look it up
  // and raise it.
  kzr_thread_signal_init(&soft_dog_sig);
  if (kzr_oem_register_thread_info(&soft_dog_info) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "register thread info failed\n");
  // A local descriptor is enough: kzr_thread_create passes on arg, null here, and not the
  // descriptor's address.
  kzr_thread desc = {};
  desc.stack_size = KZR_THREAD_STACK_SIZE;
  desc.start = kzr_oem_soft_dog_thread;
  return kzr_thread_create(&desc);
}
