// A scratch device root with the modem simulator started on it, and a client that records the
// indications it receives.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kzr_root.h"
#include "kzr_test_scratch.h"
#include "modem_client.h"
#include "modem_sim.h"
#include "qmi_client.h"

struct ReceivedInd {
  unsigned msg_id;
  std::vector<uint8_t> bytes;
  std::thread::id thread;
};

// What a client's indication callback saw.
struct IndLog {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<ReceivedInd> inds;

  static void Cb(qmi_client_type, unsigned msg_id, void* buf, unsigned len, void* data) {
    auto* log = static_cast<IndLog*>(data);
    const auto* p = static_cast<const uint8_t*>(buf);
    std::lock_guard<std::mutex> lock(log->mu);
    log->inds.push_back({msg_id, std::vector<uint8_t>(p, p + len), std::this_thread::get_id()});
    log->cv.notify_all();
  }
  // Waits (at most a few seconds) until n indications have arrived.
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return inds.size() >= n; });
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu);
    return inds.size();
  }
};

class SimRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = kzr_test_mkdtemp("kzr_qmi");
    ASSERT_FALSE(root_.empty());
    setenv("KZR_ROOT", root_.c_str(), 1);
    ASSERT_EQ(system(("mkdir -p '" + root_ + "/etc' '" + root_ + "/run'").c_str()), 0);
  }
  void TearDown() override {
    for (qmi_client_type c : clients_) EXPECT_EQ(qmi_client_release(c), QMI_NO_ERR);
    modem_sim_stop();
    unsetenv("KZR_ROOT");
    std::error_code ec;
    EXPECT_TRUE(kzr_test_remove_tree(root_, ec)) << ec.message();
  }
  void WriteState(const std::string& json) {
    std::ofstream(kzr_root_path("/etc/modem-sim.json")) << json;
  }
  // Starts a client the way the daemon's clients do: notifier, wait until listed, first entry.
  qmi_client_type Open(qmi_idl_service_object_type obj, IndLog* log = nullptr) {
    qmi_client_os_params sig;
    qmi_client_os_signal_init(&sig);
    qmi_client_type notifier = nullptr, client = nullptr;
    EXPECT_EQ(qmi_client_notifier_init(obj, &sig, &notifier), QMI_NO_ERR);
    unsigned count = 0;
    while (qmi_client_get_service_list(obj, nullptr, nullptr, &count) != QMI_NO_ERR) {
      if (qmi_client_os_signal_wait(&sig, 5000) != 0) break;
    }
    qmi_service_info info[4];
    unsigned entries = sizeof info / sizeof info[0];
    if (qmi_client_get_service_list(obj, info, &entries, &count) == QMI_NO_ERR) {
      EXPECT_EQ(qmi_client_init(&info[0], obj, log ? IndLog::Cb : nullptr, log, &sig, &client),
                QMI_NO_ERR);
    }
    EXPECT_EQ(qmi_client_release(notifier), QMI_NO_ERR);
    qmi_client_os_signal_deinit(&sig);
    if (client) clients_.push_back(client);
    return client;
  }
  // Sends one line over the control socket and returns the answer line ("" without one).
  std::string Ctl(const std::string& line) {
    std::string answer;
    if (kzr_modem_ctl(kzr_root_path("/run/modem-sim.sock"), line, &answer) != 0) return "";
    return answer;
  }
  std::string root_;
  std::vector<qmi_client_type> clients_;
};
