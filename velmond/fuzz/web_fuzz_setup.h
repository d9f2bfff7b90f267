// What the web fuzzers share: the socket module's queue served by the fuzzer itself, the method
// tables, and a request item made as the socket server makes one.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "kzr_common/kzr_oem_framework.h"
#include "kzr_common/kzr_oem_web_frame.h"
#include "kzr_main/kzr_oem_json_web_table.h"
#include "kzr_main/kzr_oem_tn_web_table.h"

inline kzr_q web_fuzz_sock_queue;
inline kzr_thread_signal web_fuzz_sock_sig;
inline thread_info web_fuzz_sock_info = {MODULE_SOCK, &web_fuzz_sock_sig, &web_fuzz_sock_queue};

// No module thread runs: every step is answered at once as "not started", so a request goes the
// whole way to its answer frames inside the parser's call.
inline void web_fuzz_init() {
  static bool done = false;
  if (done) return;
  done = true;
  // Traces stay on, so the redaction of request texts is fuzzed too, but go nowhere.
  if (!freopen("/dev/null", "w", stdout)) abort();
  char dir[] = "/tmp/velmond_fuzz_XXXXXX";
  if (!mkdtemp(dir)) abort();
  setenv("KZR_ROOT", dir, 1);
  std::string cfg = std::string(dir) + "/kzr-resource/resource/kzrcfg";
  std::string cmd = "mkdir -p '" + cfg + "'";
  if (system(cmd.c_str()) != 0) abort();
  std::ofstream(cfg + "/json_req_config_file")
      << "{\"req\":\"GetSystemStatus\",\"info\":[{\"module\":15,\"act\":0,\"id\":[1,2]},"
         "{\"module\":6,\"act\":1},{\"module\":2,\"act\":2}]}\n;\n";
  kzr_oem_json_web_data_init();
  kzr_oem_tn_web_data_init();
  kzr_thread_info_lock_init();
  q_init(&web_fuzz_sock_queue);
  kzr_thread_signal_init(&web_fuzz_sock_sig);
  kzr_oem_register_thread_info(&web_fuzz_sock_info);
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

// Frees the answer frames the request produced.
inline void web_fuzz_drain() {
  while (auto* node = static_cast<sock_cmd_q*>(q_get(&web_fuzz_sock_queue))) {
    free(node->data_buf);
    free(node);
  }
}
