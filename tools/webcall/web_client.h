// A client of the daemon's local web socket, as the web server speaks it: request frames out,
// answer frames (reassembled) and pushed-indication frames in. Used by webcall, tests and benches.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "kzr_common/kzr_oem_web_frame.h"

// Put in peer_word1 of every request: answers carry it back, and it tells them from indication
// frames, whose word at that place is 2.
constexpr uint32_t KZR_WEB_CLIENT_TAG = 0x77656263;

// Connects to "/dev/socket/qmux_webs/server_webs" under root ("" for the device itself). The
// descriptor, or -1.
int kzr_web_connect(const std::string& root);

// The bytes of one request frame; the text is followed by one NUL.
std::string kzr_web_frame_bytes(uint32_t msg_type, const std::string& text,
                                uint32_t peer_word0 = 0);
// Sends one request frame. 0 or -1.
int kzr_web_send(int fd, uint32_t msg_type, const std::string& text, uint32_t peer_word0 = 0);

struct kzr_web_frame {
  bool indication = false;
  kzr_sock_hdr hdr = {};  // answer frames
  uint32_t ind_num = 0;   // indication frames
  std::string text;       // answer chunk (without its NUL) or indication payload
};

// A reader that takes its answers at a steady rate, as a web server passing them on to a slow link
// does: what it took since it began stays within bytes_per_s, and at most a quarter second's worth
// is saved up while nothing came. One per connection, kept across the reads.
struct kzr_web_pace {
  size_t bytes_per_s;
  std::chrono::steady_clock::time_point start = {};
  size_t taken = 0;
};

// Reads one frame within timeout_ms, at the pace when one is given. 0, or -1 on time-out, a closed
// connection or a bad frame.
int kzr_web_read_frame(int fd, kzr_web_frame* out, int timeout_ms, kzr_web_pace* pace = nullptr);

struct kzr_web_answer {
  std::string text;
  kzr_sock_hdr first = {};  // header of the first frame
  int frames = 0;
  bool well_formed = true;  // flags, lengths and more-frames bytes as an answer must carry them
};

// Reads answer frames (skipping indications) until one with the last-frame flag. 0 or -1.
int kzr_web_read_answer(int fd, kzr_web_answer* out, int timeout_ms, kzr_web_pace* pace = nullptr);
