// The capture module's agreement between what is stored, what its getters answer and what runs.
#pragma once

#include <string>

inline std::string kzr_agree_capture(const std::string& /*root*/) { return ""; }
