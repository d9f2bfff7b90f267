/*
 * Talks to the daemon's web socket as a client, one length-prefixed frame at a time. A caller
 * connects, sends a request that kzr_web_frame_bytes has laid out, then calls kzr_web_read_answer,
 * which joins frames from kzr_web_read_frame until the last one. All reading goes through
 * read_full, which holds to a deadline and, when given a kzr_web_pace, to a byte rate whose
 * account lives in the caller's object and so runs on across frames.
 */
#include "web_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as waiting without end.
int remaining_ms(Clock::time_point deadline) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return ms < 0 ? 0 : static_cast<int>(ms);
}

// Bytes the reader may take now: its rate since it began, less what it took, at most a quarter
// second's worth saved up while nothing came.
size_t pace_allows(kzr_web_pace* pace) {
  const auto now = Clock::now();
  if (pace->start == Clock::time_point{}) pace->start = now;
  const double s = std::chrono::duration<double>(now - pace->start).count();
  const size_t earned = static_cast<size_t>(s * static_cast<double>(pace->bytes_per_s));
  const size_t most = pace->bytes_per_s / 4;
  // At 1000 bytes/s, most is 250: a reader that took nothing for 1 s has earned 1000, so start
  // moves 0.75 s forward and the next call counts on from 250.
  if (earned > pace->taken + most) {  // forget what was not used
    pace->start += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        static_cast<double>(earned - pace->taken - most) / static_cast<double>(pace->bytes_per_s)));
    return most;
  }
  return earned > pace->taken ? earned - pace->taken : 0;
}

// Reads exactly len bytes before the deadline, at the pace when one is given.
int read_full(int fd, uint8_t* buf, size_t len, Clock::time_point deadline,
              kzr_web_pace* pace = nullptr) {
  size_t done = 0;
  while (done < len) {
    size_t want = len - done;
    if (pace) {
      size_t may = pace_allows(pace);
      // Without allowance the bytes stay in the socket and poll is not reached, so the deadline
      // has to be checked here.
      if (may == 0) {
        if (Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      want = std::min(want, may);
    }
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, remaining_ms(deadline)) <= 0) return -1;
    ssize_t n = read(fd, buf + done, want);
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
    if (pace) pace->taken += static_cast<size_t>(n);
  }
  return 0;
}

uint32_t word_at(const uint8_t* p) {
  uint32_t w;
  memcpy(&w, p, sizeof w);
  return w;
}

}  // namespace

int kzr_web_connect(const std::string& root) {
  std::string path = root + KZR_WEB_SOCK_PATH_TEXT;
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return -1;
  memcpy(addr.sun_path, path.c_str(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string kzr_web_frame_bytes(uint32_t msg_type, const std::string& text, uint32_t peer_word0) {
  // The length counts the whole frame, head and closing zero byte included; that zero comes from
  // the string's fill, so a text of "{}" adds 3 to the head length.
  uint32_t pack_len = static_cast<uint32_t>(KZR_SOCK_HEAD_LEN + text.size() + 1);
  std::string frame(pack_len, '\0');
  kzr_sock_hdr hdr = {};
  hdr.peer_word0 = peer_word0;
  hdr.peer_word1 = KZR_WEB_CLIENT_TAG;
  hdr.msg_type = msg_type;
  memcpy(frame.data(), &KZR_SOCK_MAGIC, 4);
  memcpy(frame.data() + 4, &pack_len, 4);
  memcpy(frame.data() + 8, &hdr, sizeof hdr);
  memcpy(frame.data() + KZR_SOCK_HEAD_LEN, text.data(), text.size());
  return frame;
}

int kzr_web_send(int fd, uint32_t msg_type, const std::string& text, uint32_t peer_word0) {
  const std::string frame = kzr_web_frame_bytes(msg_type, text, peer_word0);
  size_t done = 0;
  while (done < frame.size()) {
    ssize_t n = send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  return 0;
}

int kzr_web_read_frame(int fd, kzr_web_frame* out, int timeout_ms, kzr_web_pace* pace) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  uint8_t head[KZR_SOCK_IND_HEAD_LEN];
  if (read_full(fd, head, sizeof head, deadline, pace) != 0) return -1;
  uint32_t pack_len = word_at(head + 4);
  // Checked before the length is used: a smaller one would wrap in the subtraction below, and a
  // huge one would size the buffer.
  if (word_at(head) != KZR_SOCK_MAGIC || pack_len < KZR_SOCK_IND_HEAD_LEN ||
      pack_len > KZR_SOCK_FRAME_MAX)
    return -1;
  std::vector<uint8_t> frame(pack_len);
  memcpy(frame.data(), head, sizeof head);
  if (read_full(fd, frame.data() + sizeof head, pack_len - sizeof head, deadline, pace) != 0)
    return -1;
  *out = kzr_web_frame{};
  if (word_at(head + 8) == 0 && word_at(head + 12) == E_WEB_MSG_IND && word_at(head + 16) == 0) {
    out->indication = true;
    out->ind_num = word_at(head + 20);
    out->text.assign(reinterpret_cast<const char*>(frame.data()) + KZR_SOCK_IND_HEAD_LEN,
                     pack_len - KZR_SOCK_IND_HEAD_LEN);
    return 0;
  }
  // An answer carries a closing byte that is left out of text, so even an empty one must be one
  // byte longer than the head; an indication's text is taken whole.
  if (pack_len < KZR_SOCK_HEAD_LEN + 1) return -1;
  memcpy(&out->hdr, frame.data() + 8, sizeof out->hdr);
  out->text.assign(reinterpret_cast<const char*>(frame.data()) + KZR_SOCK_HEAD_LEN,
                   pack_len - KZR_SOCK_HEAD_LEN - 1);
  return 0;
}

// One deadline covers the whole answer, so indications skipped on the way use up its time too. An
// answer frame that breaks the sequence only clears well_formed and reading goes on, so 0 means
// the last frame came, not that the answer was in order.
int kzr_web_read_answer(int fd, kzr_web_answer* out, int timeout_ms, kzr_web_pace* pace) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  *out = kzr_web_answer{};
  for (;;) {
    kzr_web_frame f;
    if (kzr_web_read_frame(fd, &f, remaining_ms(deadline), pace) != 0) return -1;
    if (f.indication) continue;
    // The low byte marks the first frame and the next byte the last: 0x0101 is an answer in a
    // single frame, 0x0001 then 0x0100 one in two.
    bool first = (f.hdr.frame_flags & 0xff) == 1;
    bool last = (f.hdr.frame_flags >> 8 & 0xff) == 1;
    if (out->frames == 0) out->first = f.hdr;
    if (first != (out->frames == 0) || (f.hdr.peer_word2 & 0xff) != (last ? 0u : 1u) ||
        f.hdr.total_len != out->first.total_len || f.text.size() > KZR_WEB_CHUNK_MAX)
      out->well_formed = false;
    out->frames++;
    out->text += f.text;
    if (last) {
      if (out->text.size() != out->first.total_len) out->well_formed = false;
      return 0;
    }
  }
}
