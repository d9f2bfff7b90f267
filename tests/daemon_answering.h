// Whether a daemon started on the root answers: its web socket takes a connection and the modem
// simulator it runs answers its control socket. What a test waits for after each start.
#pragma once

#include <unistd.h>

#include <string>

#include "modem_client.h"
#include "web_client.h"

inline bool kzr_test_answering(const std::string& root) {
  const int fd = kzr_web_connect(root);
  if (fd < 0) return false;
  close(fd);
  std::string answer;
  kzr_modem_ctl(kzr_modem_ctl_path(root), R"({"cmd":"get"})", &answer);
  return answer.find("\"ok\":true") != std::string::npos;
}
