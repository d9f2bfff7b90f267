// A client that asks for the same answer `depth` times at once on one connection and takes its
// answers at a steady pace, asking again as each comes whole, as a web server passing long answers
// on to a slow link does; on a thread of its own until the object ends. While its hold flag is set
// it takes nothing, so its answers wait for it unread.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

class kzr_web_paced_reader {
 public:
  kzr_web_paced_reader(const std::string& root, const std::string& text, size_t bytes_per_s,
                       int depth, const std::atomic<bool>* hold);
  ~kzr_web_paced_reader();
  kzr_web_paced_reader(const kzr_web_paced_reader&) = delete;
  kzr_web_paced_reader& operator=(const kzr_web_paced_reader&) = delete;
  // Whether it connected and sent its first requests.
  bool Asked() const { return asked_; }
  // Whether the daemon closed its connection.
  bool Closed() const { return closed_.load(); }
  // Answers it took whole, and whether one came cut or malformed.
  int Whole() const { return whole_.load(); }
  bool Broken() const { return broken_.load(); }
  // Whether bytes of its answers wait in its socket, not taken.
  bool HoldsUnread() const;

 private:
  void Run(size_t bytes_per_s);
  int fd_ = -1;
  std::string frame_;
  const std::atomic<bool>* hold_;
  bool asked_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> closed_{false};
  std::atomic<bool> broken_{false};
  std::atomic<int> whole_{0};
  std::thread thread_;
};
