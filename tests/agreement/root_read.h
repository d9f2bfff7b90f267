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

// Where the daemon's socket is reached for a root given as a daemon's view of it
// ("/proc/<pid>/root<root>", a full device's folders as its mount namespace holds them): the root
// itself, since the socket's folder is the same in both.
inline std::string socket_root(const std::string& root) {
  if (!root.starts_with("/proc/")) return root;
  const size_t digits_end = root.find_first_not_of("0123456789", 6);
  if (digits_end == 6 || digits_end == std::string::npos ||
      root.compare(digits_end, 5, "/root") != 0)
    return root;
  return root.substr(digits_end + 5);
}

}  // namespace kzr_agree_detail
