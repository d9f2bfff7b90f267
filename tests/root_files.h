// The files of a device root as path -> value (the content, or a fingerprint of it), for tests
// that say what a request changed: one walk over the root, one way to name the changes, one wait
// for the root to go quiet.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>

template <typename V>
using RootFilesOf = std::map<std::string, V>;
using RootFiles = RootFilesOf<std::string>;

// A file a writer holds for a moment before renaming it into place: replace_file's temporaries
// (".replace-" and six characters) and the link swap's (".tmp<pid>.<n>").
inline bool kzr_test_transient_file(const std::string& rel) {
  const size_t slash = rel.rfind('/');
  const std::string name = rel.substr(slash == std::string::npos ? 0 : slash + 1);
  const size_t mark = name.find(".replace-");
  if (mark != std::string::npos && name.size() == mark + strlen(".replace-") + 6) return true;
  const size_t tmp = name.find(".tmp");
  return tmp != std::string::npos && tmp + 4 < name.size() &&
         name.find_first_not_of("0123456789.", tmp + 4) == std::string::npos;
}

// Every directory (as "path/" -> V{}) and regular file under root that `keep` accepts, by its
// path inside the root; `value` gives a file's entry. A directory `keep` refuses is not entered.
template <typename V>
RootFilesOf<V> kzr_test_root_walk(
    const std::string& root, const std::function<bool(const std::string& rel)>& keep,
    const std::function<V(const std::string& path, const struct stat& st)>& value) {
  namespace fs = std::filesystem;
  RootFilesOf<V> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = it->path().string().substr(root.size());
    struct stat st;
    if (lstat(it->path().c_str(), &st) != 0) continue;
    if (!keep(rel) || kzr_test_transient_file(rel)) {
      if (S_ISDIR(st.st_mode)) it.disable_recursion_pending();
      continue;
    }
    if (S_ISDIR(st.st_mode)) files[rel + "/"] = V{};
    if (S_ISREG(st.st_mode)) files[rel] = value(it->path().string(), st);
  }
  return files;
}

inline std::string kzr_test_file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The same with each file's content.
inline RootFiles kzr_test_root_files(const std::string& root,
                                     const std::function<bool(const std::string& rel)>& keep) {
  return kzr_test_root_walk<std::string>(
      root, keep,
      [](const std::string& path, const struct stat&) { return kzr_test_file_text(path); });
}

// The first line that differs between two texts, as " (was "…", now "…")".
inline std::string kzr_test_first_difference(const std::string& was_text,
                                             const std::string& now_text) {
  std::istringstream was(was_text), now(now_text);
  while (was || now) {
    std::string l1, l2;
    std::getline(was, l1);
    std::getline(now, l2);
    if (l1 != l2) return " (was \"" + l1 + "\", now \"" + l2 + "\")";
  }
  return "";
}

// " path" for each entry added or changed from a to b (with its first differing line when the
// values are texts), " -path" for each one gone; empty when nothing changed.
template <typename V>
std::string kzr_test_root_changed(const RootFilesOf<V>& a, const RootFilesOf<V>& b) {
  std::string out;
  for (const auto& [path, value] : b) {
    auto was = a.find(path);
    if (was != a.end() && was->second == value) continue;
    out += " " + path;
    if constexpr (std::is_same_v<V, std::string>)
      if (was != a.end()) out += kzr_test_first_difference(was->second, value);
  }
  for (const auto& [path, value] : a)
    if (!b.count(path)) out += " -" + path;
  return out;
}

// Takes the root until it has stayed as it is for a second; *last holds the final take. A second
// of quiet can be a pause inside work a module's thread is still doing (a firewall redo on a
// loaded machine): `barrier`, when given, sends a request that thread serves, whose answer comes
// only after that work, and the root must then still be as it was. False after two
// minutes, with *unsettled naming what still moved: a loaded machine can keep a restart of several
// services busy for tens of seconds.
template <typename V>
bool kzr_test_root_settle(const std::function<RootFilesOf<V>()>& take, RootFilesOf<V>* last,
                          std::string* unsettled = nullptr,
                          const std::function<void()>& barrier = nullptr) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::minutes(2);
  *last = take();
  for (auto quiet_since = clock::now(); clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    RootFilesOf<V> now = take();
    if (now == *last && clock::now() - quiet_since > std::chrono::seconds(1)) {
      if (!barrier) return true;
      barrier();
      now = take();
      if (now == *last) return true;
    }
    if (now != *last) {
      if (unsettled) *unsettled = kzr_test_root_changed(*last, now);
      *last = std::move(now);
      quiet_since = clock::now();
    }
  }
  return false;
}
