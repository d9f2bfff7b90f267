// What the agreements read of a device root: its files, and the stand-ins' record of what runs.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace kzr_agree_detail {

// A file of the root as text; "" when it cannot be read.
inline std::string root_text(const std::string& root, const std::string& path) {
  std::ifstream in(root + path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Whether the stand-ins' record of what runs holds a process of the program `name`.
inline bool root_runs(const std::string& root, const std::string& name) {
  std::istringstream ps(root_text(root, "/var/standin/ps"));
  for (std::string line; std::getline(ps, line);)
    if (line == name || line.starts_with(name + " ")) return true;
  return false;
}

}  // namespace kzr_agree_detail
