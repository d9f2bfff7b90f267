// The files of a device root as path -> value (the content, or a fingerprint of it), for tests
// that say what a request changed: one walk over the root, one way to name the changes, one wait
// for the root to go quiet.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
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

// Walks one directory of the root, open as `dir`, whose path inside the root is `rel`. The entries
// are read with the directory's own descriptor into a buffer on the stack: a walk runs around
// every request of a walk test, and an allocation per directory (opendir's) under the
// sanitizers' allocator cost more than the rest of the walk together.
template <typename V>
void kzr_test_root_walk_dir(
    int dir, const std::string& root, const std::string& rel,
    const std::function<bool(const std::string& rel)>& keep,
    const std::function<V(const std::string& path, const struct stat& st)>& value,
    RootFilesOf<V>* files) {
  alignas(struct dirent64) char buf[16384];
  for (ssize_t n; (n = getdents64(dir, buf, sizeof buf)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buf + at);
      at += e->d_reclen;
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
      const std::string sub = rel + "/" + e->d_name;
      struct stat st;
      // An entry gone since the listing (a writer's temporary) is simply not there.
      if (fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!keep(sub) || kzr_test_transient_file(sub)) continue;
      if (S_ISREG(st.st_mode)) (*files)[sub] = value(root + sub, st);
      if (!S_ISDIR(st.st_mode)) continue;
      (*files)[sub + "/"] = V{};
      const int fd = openat(dir, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      kzr_test_root_walk_dir(fd, root, sub, keep, value, files);
      close(fd);
    }
  }
}

// Every directory (as "path/" -> V{}) and regular file under root that `keep` accepts, by its
// path inside the root; `value` gives a file's entry. A directory `keep` refuses is not entered.
template <typename V>
RootFilesOf<V> kzr_test_root_walk(
    const std::string& root, const std::function<bool(const std::string& rel)>& keep,
    const std::function<V(const std::string& path, const struct stat& st)>& value) {
  RootFilesOf<V> files;
  const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return files;
  kzr_test_root_walk_dir(fd, root, "", keep, value, &files);
  close(fd);
  return files;
}

// A file's content ("" when it cannot be read), read in large blocks: a walk reads every file of
// the root around each request.
inline std::string kzr_test_file_text(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return text;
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
