// A root made by tools/mkroot with its stand-ins first in PATH (iptables only notes its command
// line in var/cmdlog), the modem simulator behind the mobile-AP client, and cleared router records.
#pragma once

#include <json-c/json.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kzr_common/kzr_oem_framework.h"
#include "kzr_main/kzr_oem_web_req.h"
#include "kzr_modules/router/kzr_router.h"
#include "kzr_qmi/kzr_qcmap_qmi.h"
#include "kzr_test_dirs.h"
#include "modem_test.h"

// The answer of one router act: its error code and answer members as JSON text.
struct RouterAnswer {
  int32_t error;
  std::string json;
};

// Serves one JSON-RPC request step of module 8 on the module's record, as its thread would, with
// every answer member asked for.
inline RouterAnswer RouterCall(int32_t act, const char* params = "{}") {
  web_req_info info = {};
  info.hdr_tail[KZR_HDR_TAIL_MSG_TYPE] = 0;
  web_data_q_data node = {};
  node.web_info = &info;
  static std::atomic<int32_t> error;
  static std::atomic<bool> answered;
  error = 12345;
  answered = false;
  cmd_q_data* item = kzr_malloc_cmd_q_data(E_KZR_CMD_REQ);
  item->act_id = act;
  auto* req = static_cast<cmd_data*>(item->data);
  for (uint32_t& word : req->param_mask) word = ~0u;
  req->req_object = json_tokener_parse(params);
  req->user_data = &node;
  req->cb = [](cmd_q_data* it, void*) {
    error = static_cast<cmd_data*>(it->data)->error_code;
    answered = true;
  };
  EXPECT_EQ(kzr_oem_module_cmd_proc(const_cast<kzr_oem_module*>(kzr_router_module_record()), item),
            0);
  // An act that runs long answers from a thread of its own.
  while (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  RouterAnswer answer = {error, req->resp_object ? json_object_to_json_string_ext(
                                                       req->resp_object, JSON_C_TO_STRING_PLAIN)
                                                 : ""};
  json_object_put(req->req_object);
  json_object_put(req->resp_object);
  req->req_object = req->resp_object = nullptr;
  kzr_free_cmd_q_data(item);
  return answer;
}

class RouterTest : public ModemTest {
 protected:
  void SetUp() override {
    ModemTest::SetUp();
    MakeRoot(root_);
    const char* path = getenv("PATH");
    saved_path_ = path ? path : "/usr/bin:/bin";
    setenv("PATH", (root_ + "/bin:" + saved_path_).c_str(), 1);
    kzr_oem_router_records_clear();
    info_ = kzr_oem_router_get_router_info_cache();
    cfg_ = kzr_oem_router_get_router_config_cache();
  }
  void TearDown() override {
    kzr_oem_router_records_clear();
    if (kzr_qcmap_client_handle) kzr_qcmap_qmi_Release();
    kzr_qcmap_client_handle = nullptr;
    setenv("PATH", saved_path_.c_str(), 1);
    ModemTest::TearDown();
  }
  static void MakeRoot(const std::string& root) {
    std::string cmd = std::string("KZR_BIN='") + kzr_test_binary_dir() + "/bin' '" + kzr_test_source_dir() +
                      "/tools/mkroot' '" + root + "' >/dev/null";
    // The daemon's command helper leaves SIGCHLD ignored, which would hide mkroot's status.
    auto old = signal(SIGCHLD, SIG_DFL);
    int rc = system(cmd.c_str());
    signal(SIGCHLD, old);
    ASSERT_EQ(rc, 0);
  }
  // The command lines run since the last call, one per element; the looks at the rules (iptables
  // -C and -S), which change nothing, left out.
  std::vector<std::string> Commands() {
    std::vector<std::string> out;
    std::string log = Slurp("/var/cmdlog");
    Write("/var/cmdlog", "");
    size_t start = 0;
    for (size_t nl; (nl = log.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string line = log.substr(start, nl - start);
      if (line.starts_with("iptables ") &&
          (line.find(" -C ") != std::string::npos || line.find(" -S ") != std::string::npos))
        continue;
      out.push_back(std::move(line));
    }
    return out;
  }
  // Commands matching the shell pattern exit with 1.
  void FailCommands(const std::string& pattern) { Write("/var/cmdfail", "1 " + pattern + "\n"); }
  void StartMobileAp() {
    ASSERT_EQ(kzr_qcmap_qmi_Init(), 0);
    int32_t err = -1;
    ASSERT_EQ(kzr_qcmap_qmi_EnableMobileAP(&err), 1);
  }

  kzr_router_info* info_ = nullptr;
  kzr_router_config* cfg_ = nullptr;
  std::string saved_path_;
};
