// What the web fuzzers share: the socket module's queue served by the fuzzer itself, the shipped
// method tables, the real SIM module with the modem simulator behind it, and a request item made
// as the socket server makes one.
#pragma once

#include <pthread.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "kzr_common/kzr_oem_framework.h"
#include "kzr_common/kzr_oem_web_frame.h"
#include "kzr_fuzz_scratch.h"
#include "kzr_main/kzr_oem_json_web_table.h"
#include "kzr_main/kzr_oem_tn_web_table.h"
#include "kzr_modules/usim/kzr_usim.h"
#include "kzr_test_dirs.h"

inline kzr_q web_fuzz_sock_queue;
inline kzr_thread_signal web_fuzz_sock_sig;
inline thread_info web_fuzz_sock_info = {MODULE_SOCK, &web_fuzz_sock_sig, &web_fuzz_sock_queue};

// A scratch root with the shipped files and settings; the SIM module's thread answers its acts
// (its handlers run in this process, against the modem simulator), every other step is answered
// at once as "not started".
inline void web_fuzz_init() {
  static bool done = false;
  if (done) return;
  done = true;
  // Traces stay on, so the redaction of request texts is fuzzed too, but go nowhere.
  if (!freopen("/dev/null", "w", stdout)) abort();
  std::string src = kzr_test_source_dir(), root = kzr_fuzz_scratch_dir("velmond_fuzz");
  setenv("KZR_ROOT", root.c_str(), 1);
  std::string cmd = "cp -r '" + src + "/resources/root/.' '" + root + "' && mkdir -p '" + root +
                    "/kzr-resource/resource/sqlite3/default' '" + root + "/usr/oem' '" + root +
                    "/var' '" + root + "/data' && cp '" + src + "/resources/db/'* '" + root +
                    "/kzr-resource/resource/sqlite3/default/'";
  if (system(cmd.c_str()) != 0) abort();
  if (kzr_oem_json_web_data_init() != 0 || kzr_oem_tn_web_data_init() != 0) abort();
  kzr_thread_info_lock_init();
  q_init(&web_fuzz_sock_queue);
  kzr_thread_signal_init(&web_fuzz_sock_sig);
  if (kzr_oem_register_thread_info(&web_fuzz_sock_info) != 0) abort();
  if (kzr_usim_early_init() != 0 || kzr_usim_init() != 0) abort();
}

// A socket item holding the frame text as the socket server posts it.
inline cmd_q_data* web_fuzz_item(uint32_t msg_type, const uint8_t* data, size_t size) {
  cmd_q_data* item = kzr_malloc_cmd_q_data(E_KZR_CMD_REQ);
  auto* req = static_cast<cmd_data*>(item->data);
  req->req_buf_len = static_cast<uint32_t>(40 + size);
  req->req_buf = static_cast<uint8_t*>(calloc(1, 40 + size + 128));
  int32_t client = 3;
  memcpy(req->req_buf, &client, 4);
  memcpy(req->req_buf + 16, &msg_type, 4);
  if (size) memcpy(req->req_buf + 40, data, size);
  return item;
}

// Waits for the request's answer and frees its frames. Every request is answered: one that is
// not within ten seconds is a fault.
inline void web_fuzz_drain() {
  timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += 10;
  for (bool last = false; !last;) {
    pthread_mutex_lock(&web_fuzz_sock_sig.mutex);
    while (!web_fuzz_sock_sig.flags) {
      if (pthread_cond_timedwait(&web_fuzz_sock_sig.cond, &web_fuzz_sock_sig.mutex, &until) != 0) {
        fprintf(stderr, "a request was not answered\n");
        abort();
      }
    }
    web_fuzz_sock_sig.flags = 0;
    pthread_mutex_unlock(&web_fuzz_sock_sig.mutex);
    while (auto* node = static_cast<sock_cmd_q*>(q_get(&web_fuzz_sock_queue))) {
      // Byte 1 of the frame flags (header word 8) marks an answer's last frame.
      last = last || (node->data_len > 41 && node->data_buf[41] == 1);
      free(node->data_buf);
      free(node);
    }
  }
}
