// The modem simulator's operating mode, asked over its control socket under a device root.
#pragma once

#include <string>

#include "modem_client.h"

// "0" online, "1" low power; "" when the simulator cannot be asked.
inline std::string kzr_test_modem_mode(const std::string& root) {
  std::string answer;
  if (kzr_modem_ctl(kzr_modem_ctl_path(root), R"({"cmd":"get"})", &answer) != 0) return "";
  const std::string key = "\"operating_mode\":";
  const size_t at = answer.find(key);
  return at == std::string::npos ? "" : answer.substr(at + key.size(), 1);
}
