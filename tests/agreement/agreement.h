// What each module shows, stores and runs must agree. One function per module states how, reading
// the root (files, the stand-ins' record of what runs) and the getters of the daemon running on
// it; the walks and random models call them after every step.
#pragma once

#include <string>

#include "capture.h"
#include "router.h"
#include "usage.h"
#include "wifi.h"

// A module's agreement: "" when it holds, otherwise one line per disagreement, each naming what
// is shown and what is in force.
using kzr_agreement_fn = std::string (*)(const std::string& root);

struct kzr_agreement {
  const char* module;
  kzr_agreement_fn check;
  // Whether the module looks at the result of each command that acts on what it shows. Wi-Fi's
  // interface and hostapd steps and a capture's stop do not: a command of theirs that ran and
  // failed (exit 1) leaves what is shown apart from what runs, also over a restart of the daemon.
  bool examines_commands;
};

inline constexpr kzr_agreement kzr_agreements[] = {
    {"router", kzr_agree_router, true},
    {"wifi", kzr_agree_wifi, false},
    {"capture", kzr_agree_capture, false},
    {"usage", kzr_agree_usage, true},
};

// Every module's agreement on the daemon under `root`, each line prefixed with its module.
// `commands_failed`: commands have failed on this root, so a module that does not examine its
// commands' results is not judged.
inline std::string kzr_agree_all(const std::string& root, bool commands_failed = false) {
  std::string out;
  for (const kzr_agreement& a : kzr_agreements) {
    if (commands_failed && !a.examines_commands) continue;
    const std::string lines = a.check(root);
    size_t start = 0;
    while (start < lines.size()) {
      size_t nl = lines.find('\n', start);
      if (nl == std::string::npos) nl = lines.size();
      out += std::string(a.module) + ": " + lines.substr(start, nl - start) + "\n";
      start = nl + 1;
    }
  }
  return out;
}
