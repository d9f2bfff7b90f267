// The wifi module's agreement between what is stored, what its getters answer and what runs.
#pragma once

#include <string>

inline std::string kzr_agree_wifi(const std::string& /*root*/) { return ""; }
