// velmond with the firmware-update module added to its start-up (build/bin/velmond_fota) under a
// scratch root, and the requests its whole-program tests make.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "daemon.h"
#include "kzr_test_dirs.h"
#include "web_client.h"
#include "web_json.h"

class FotaDaemon : public DaemonRoot {
 protected:
  void StartFota(const std::vector<std::string>& env = {}) {
    binary_ = kzr_test_binary_dir() + "/bin/velmond_fota";
    Start({}, env);
    WaitForSocket();
  }
  void WaitForSocket() {
    ASSERT_TRUE(Eventually([this] {
      int fd = kzr_web_connect(root_);
      if (fd >= 0) close(fd);
      return fd >= 0;
    }));
  }
  std::string Json(const std::string& method, const std::string& params = "{}") {
    return kzr_test_result(kzr_test_json(root_, method, params));
  }
  std::string Form(const std::string& text) {
    int fd = kzr_web_connect(root_);
    if (fd < 0) return "";
    kzr_web_answer answer;
    bool ok =
        kzr_web_send(fd, E_TN_MSG_REQ, text) == 0 && kzr_web_read_answer(fd, &answer, 10000) == 0;
    close(fd);
    return ok ? answer.text : "";
  }
  // Publishes an indication in the daemon, as the module that owns it would.
  void Publish(const std::string& line) {
    std::string fifo = Path("/run/velmond_ind");
    ASSERT_TRUE(Eventually([&] { return Exists("/run/velmond_ind"); }));
    int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string text = line + "\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
  }
};
