/*
 * Sends the same request depth times from the constructor, then takes the answers at the given
 * pace on a thread of its own, sending one more request after each last frame. That thread reports
 * through atomics, so the owner may ask at any time. The hold flag is read without a null check
 * and must live until the destructor has joined the thread.
 */
#include "web_paced_reader.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "web_client.h"

kzr_web_paced_reader::kzr_web_paced_reader(const std::string& root, const std::string& text,
                                           size_t bytes_per_s, int depth,
                                           const std::atomic<bool>* hold)
    : frame_(kzr_web_frame_bytes(E_JSON_MSG_REQ, text)), hold_(hold) {
  fd_ = kzr_web_connect(root);
  asked_ = fd_ >= 0;
  for (int i = 0; i < depth && asked_; i++)
    asked_ = send(fd_, frame_.data(), frame_.size(), MSG_NOSIGNAL) ==
             static_cast<ssize_t>(frame_.size());
  if (asked_) thread_ = std::thread([this, bytes_per_s] { Run(bytes_per_s); });
}

kzr_web_paced_reader::~kzr_web_paced_reader() {
  stop_ = true;
  // Joined before the close, so the thread never uses a closed descriptor; a frame already begun
  // is read out first.
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
}

bool kzr_web_paced_reader::HoldsUnread() const {
  char b;
  return !closed_ && recv(fd_, &b, 1, MSG_DONTWAIT | MSG_PEEK) > 0;
}

void kzr_web_paced_reader::Run(size_t bytes_per_s) {
  kzr_web_pace pace{bytes_per_s};
  int frames = 0;  // of the answer it is taking
  while (!stop_) {
    // A frame is read only once it has begun, so stopping or holding never cuts one.
    pollfd p = {fd_, POLLIN, 0};
    if (hold_->load() || poll(&p, 1, 20) <= 0) {
      if (hold_->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    kzr_web_frame f;
    if (kzr_web_read_frame(fd_, &f, 60000, &pace) != 0) {
      char b;
      // Zero bytes means the peer ended the stream; waiting bytes or an error count as broken.
      if (recv(fd_, &b, 1, MSG_DONTWAIT | MSG_PEEK) == 0) {
        closed_ = true;
      } else {
        broken_ = true;
      }
      return;
    }
    if (f.indication) continue;
    // Flags 0x0101 are a one-frame answer: low byte 1 for first, next byte 1 for last.
    const bool first = (f.hdr.frame_flags & 0xff) == 1;
    if (first != (frames == 0)) broken_ = true;
    frames++;
    if ((f.hdr.frame_flags >> 8 & 0xff) != 1) continue;
    frames = 0;
    whole_++;
    // A closed connection is told by the next read.
    (void)send(fd_, frame_.data(), frame_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
}
