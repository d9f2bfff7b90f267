// A stand-in for the socket module's transmit side: MODULE_SOCK registered with a queue that no
// thread serves, so a test takes the queued frames off itself and reads them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_framework.h"
#include "kzr_common/kzr_oem_web_frame.h"

struct captured_frame {
  int32_t fd;
  std::vector<uint8_t> bytes;
  uint32_t word(size_t offset) const {
    uint32_t w = 0;
    memcpy(&w, bytes.data() + offset, sizeof w);
    return w;
  }
  kzr_sock_hdr hdr() const {
    kzr_sock_hdr h;
    memcpy(&h, bytes.data() + 8, sizeof h);
    return h;
  }
  // The answer chunk, without the NUL behind it.
  std::string text() const {
    return std::string(bytes.begin() + KZR_SOCK_HEAD_LEN, bytes.end() - 1);
  }
};

struct sock_capture {
  kzr_q queue;
  kzr_thread_signal sig;
  thread_info info;
  void Register() {
    q_init(&queue);
    kzr_thread_signal_init(&sig);
    info = {MODULE_SOCK, &sig, &queue};
    ASSERT_EQ(kzr_oem_register_thread_info(&info), 0);
  }
  std::vector<captured_frame> Take() {
    std::vector<captured_frame> out;
    while (auto* node = static_cast<sock_cmd_q*>(q_get(&queue))) {
      uint32_t pack_len;
      memcpy(&pack_len, node->data_buf + 4, sizeof pack_len);
      EXPECT_EQ(node->data_len, pack_len);
      out.push_back({node->fd, {node->data_buf, node->data_buf + node->data_len}});
      free(node->data_buf);
      free(node);
    }
    return out;
  }
  // The answer text of the frames taken, in order.
  static std::string Joined(const std::vector<captured_frame>& frames) {
    std::string text;
    for (const auto& f : frames) text += f.text();
    return text;
  }
};
