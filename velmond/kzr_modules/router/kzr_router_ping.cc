// The router's ping act. A ping may take its whole wait for an answer, so it runs on a thread of
// its own and answers from there: the router's other requests are not held behind it. Each web
// client runs one ping at a time and the daemon a few; a ping past either bound is refused at
// once, so pings never take up the web socket's shared slots.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_conv.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_module_take.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_common/kzr_oem_thread.h"
#include "kzr_modules/router/kzr_router_web.h"

namespace {

// The ping command's fixed part leaves this much room for the host.
constexpr size_t kPingHostMax = 51;
// Pings run at once across every web client.
constexpr size_t kPingsAtOnce = 4;

std::mutex ping_lock;
// The web clients with a ping running (0: the daemon itself).
std::vector<int32_t> pinging;

struct ping_job {
  cmd_q_data* item;
  int32_t client;
  std::string cmd;
};

void ping_done(int32_t client) {
  std::lock_guard<std::mutex> lock(ping_lock);
  auto at = std::find(pinging.begin(), pinging.end(), client);
  if (at != pinging.end()) pinging.erase(at);
}

void ping_answer(cmd_q_data* item, int32_t client, int rc) {
  // Room for the client's next ping before its answer can reach it.
  ping_done(client);
  kzr_oem_module_answer_taken(kzr_router_module_record(), item, rc);
}

// Sets the ping's error in the request: 0 when the host answered.
void ping_run(cmd_data* req, const std::string& cmd) {
  if (kzr_oem_system_run(cmd.c_str()) == 0) {
    req->error_code = 0;
  } else {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s: ping error\n", __func__);
    req->error_code = KZR_ROUTER_ERR_PING;
  }
}

void* ping_thread(void* arg) {
  ping_job* job = static_cast<ping_job*>(arg);
  ping_run(static_cast<cmd_data*>(job->item->data), job->cmd);
  ping_answer(job->item, job->client, 0);
  delete job;
  return nullptr;
}

}  // namespace

int kzr_oem_router_set_ping(cmd_data* req, kzr_router_info*) {
  const char* host = kzr_web_req_text(req, MODULE_ROUTER, ROUTER_PARAM_PING_URL);
  if (!host) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s: ping_url is NULL\n", __func__);
    return -1;
  }
  // Only a host name or an address reaches the command.
  if (!kzr_host_name_valid(host, kPingHostMax) &&
      !(strlen(host) <= kPingHostMax && kzr_ip_address_valid(host))) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s: not a host name or address\n", __func__);
    return -1;
  }
  {
    std::lock_guard<std::mutex> lock(ping_lock);
    bool own = std::find(pinging.begin(), pinging.end(), req->web_client) != pinging.end();
    if (own || pinging.size() >= kPingsAtOnce) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s: refused, %s\n", __func__,
                  own ? "the client's last ping still runs" : "too many pings run");
      req->error_code = KZR_ROUTER_ERR_PING;
      return 0;
    }
    pinging.push_back(req->web_client);
  }
  auto* job = new (std::nothrow) ping_job{nullptr, req->web_client, ""};
  cmd_q_data* item = job ? kzr_oem_module_take_request() : nullptr;
  if (!item) {
    // Not on the module's thread (or no memory): the ping runs here.
    delete job;
    ping_run(req, "ping -c 1 -W 2 " + kzr_shell_quote(host));
    ping_done(req->web_client);
    return 0;
  }
  job->item = item;
  job->cmd = "ping -c 1 -W 2 " + kzr_shell_quote(host);
  kzr_thread desc = {};
  desc.start = ping_thread;
  desc.arg = job;
  if (kzr_thread_create(&desc) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s: no thread for the ping\n", __func__);
    delete job;
    req->error_code = KZR_ROUTER_ERR_PING;
    ping_answer(item, req->web_client, 0);
  }
  return 0;
}
