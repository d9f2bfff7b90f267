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
};

inline constexpr kzr_agreement kzr_agreements[] = {
    {"router", kzr_agree_router},
    {"wifi", kzr_agree_wifi},
    {"capture", kzr_agree_capture},
    {"usage", kzr_agree_usage},
};

// Every module's agreement on the daemon under `root`, each line prefixed with its module.
inline std::string kzr_agree_all(const std::string& root) {
  std::string out;
  for (const kzr_agreement& a : kzr_agreements) {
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
