// Frames on the local web socket and the two writers that queue them for the socket server's
// transmit thread: answers cut into chunks, and pushed indications.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "utils/queue.h"

// Whether a web client (by its handle) was connected and has gone since: work for it that has not
// started is dropped. Defined by the socket server.
[[nodiscard]] bool kzr_sock_client_gone(int32_t client);
// Whether the client's latest request went on while it had nothing else in flight or waiting: it
// asks one at a time, and its request waits in a module's queue ahead of those of clients that keep
// sending. Defined by the socket server.
[[nodiscard]] bool kzr_sock_client_quiet(int32_t client);

// The local web socket, a device path.
#define KZR_WEB_SOCK_PATH_TEXT "/dev/socket/qmux_webs/server_webs"

constexpr uint32_t KZR_SOCK_MAGIC = 0x7061636b;
constexpr uint32_t KZR_SOCK_FRAME_MAX = 8192;  // a request frame, head included
constexpr uint32_t KZR_SOCK_HEAD_LEN = 44;     // magic, pack_len and the nine header words
constexpr uint32_t KZR_WEB_CHUNK_MAX = 3039;   // answer text bytes per frame
constexpr uint32_t KZR_SOCK_IND_HEAD_LEN = 24;

enum kzr_web_msg_type : uint32_t {
  E_JSON_MSG_REQ = 0,
  E_JSON_MSG_RSP = 1,
  E_WEB_MSG_IND = 2,
  E_TN_MSG_REQ = 3,
  E_TN_MSG_RSP = 4,
};

// The nine header words behind magic and pack_len.
struct kzr_sock_hdr {
  uint32_t peer_word0;
  uint32_t peer_word1;
  uint32_t peer_word2;  // low byte: 1 while more frames of one answer follow
  uint32_t msg_type;
  uint32_t cust_flag;
  uint32_t result_code;
  uint32_t peer_word6;
  uint32_t total_len;
  uint32_t frame_flags;  // byte 0 first frame, byte 1 last frame
};
static_assert(sizeof(kzr_sock_hdr) == 36);

// Words 3 to 8 of the header, as the parsers keep them and the writers take them.
enum {
  KZR_HDR_TAIL_MSG_TYPE = 0,
  KZR_HDR_TAIL_CUST_FLAG = 1,
  KZR_HDR_TAIL_RESULT_CODE = 2,
  KZR_HDR_TAIL_WORD6 = 3,
  KZR_HDR_TAIL_TOTAL_LEN = 4,
  KZR_HDR_TAIL_FRAME_FLAGS = 5,
  KZR_HDR_TAIL_WORDS = 6,
};

// One frame on the socket module's queue; node and data_buf belong to the queue once queued.
struct sock_cmd_q {
  kzr_q_link link;
  int32_t fd;
  uint8_t* data_buf;
  uint32_t data_len;
};

// Queues `text` as answer frames of at most KZR_WEB_CHUNK_MAX bytes for client `fd`. hdr_tail
// holds words 3 to 8; total_len and the frame flags are written into it. 0, or -1 (frames queued
// before a failure stay queued).
[[nodiscard]] int kzr_oem_tn_web_response_cmd_send(int32_t fd, uint32_t peer_word0,
                                                   uint32_t peer_word1, uint32_t peer_word2,
                                                   uint32_t* hdr_tail, const char* text,
                                                   uint32_t len);
// The same for the text that `pieces` make one after the other: an answer whose large member is
// held apart from the rest goes out without being copied into one text first.
[[nodiscard]] int kzr_oem_tn_web_response_cmd_send(int32_t fd, uint32_t peer_word0,
                                                   uint32_t peer_word1, uint32_t peer_word2,
                                                   uint32_t* hdr_tail,
                                                   const std::string_view* pieces, size_t count);
// Queues one pushed-indication frame for client `fd`. 0 or -1.
[[nodiscard]] int kzr_oem_ind_cmd_send(int32_t fd, uint32_t ind_num, const void* data,
                                       uint32_t len);
