/*
 * Builds the frames for local web socket clients and passes each on as a heap buffer, either
 * straight to a registered writer or through the socket module's queue with a signal. An answer is
 * split into chunks, with first and last marks kept in the caller's header words, while an
 * indication is one frame with a shorter head. The route is chosen anew for each frame, by
 * comparing the socket module's registered info with the writer's owner. Header words are copied
 * in the machine's own byte order.
 */
#include "kzr_common/kzr_oem_web_frame.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kzr_common/kzr_oem_framework.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_common/kzr_oem_web_writer.h"

namespace {

// Null until a writer is set, and the info it is compared with is never null, so until then frames
// take the queue.
std::atomic<const thread_info*> writer_owner{nullptr};
std::atomic<kzr_sock_frame_writer> frame_writer{nullptr};

void put_word(uint8_t* at, uint32_t word) { memcpy(at, &word, sizeof word); }

// Allocates a zeroed node and frame of `len` bytes; nullptr (logged) when memory is short.
sock_cmd_q* sock_node_new(int32_t fd, uint32_t len) {
  auto* node = static_cast<sock_cmd_q*>(calloc(1, sizeof(sock_cmd_q)));
  if (!node) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "KZR_MALLOC sock_cmd_q failed, should hang up the program");
    return nullptr;
  }
  // Zeroing is relied on: the NUL behind an answer's text and the unused head words of an
  // indication are never written.
  node->data_buf = static_cast<uint8_t*>(calloc(1, len));
  if (!node->data_buf) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                "KZR_MALLOC sock_cmd_q->data_buf failed, should hang up the program");
    free(node);
    return nullptr;
  }
  node->fd = fd;
  node->data_len = len;
  return node;
}

void sock_node_free(sock_cmd_q* node) {
  free(node->data_buf);
  free(node);
}

// Hands the frame to the socket server's writer, or the node to the socket module's queue and wakes
// its thread; frees it when neither is there.
[[nodiscard]] int sock_node_queue(sock_cmd_q* node) {
  thread_info* info = kzr_oem_get_thread_info(MODULE_SOCK);
  if (!info) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                "Invalid kzr_sock_tx_thread_info pointer, should hang up the program");
    sock_node_free(node);
    return -1;
  }
  if (info == writer_owner.load(std::memory_order_acquire)) {
    frame_writer.load(std::memory_order_acquire)(node->fd, node->data_buf, node->data_len);
    // Only the node is released; data_buf has gone over to the writer.
    free(node);
    return 0;
  }
  q_link(node, &node->link);
  q_put(info->queue, &node->link);
  // Raised after the put, so that the woken thread finds the node. The node belongs to the queue
  // by then and is not touched again here.
  kzr_thread_signal_raise(info->sig, E_KZR_THREAD_SIG_CMD_Q);
  return 0;
}

}  // namespace

void kzr_sock_set_frame_writer(const thread_info* owner, kzr_sock_frame_writer writer) {
  // The writer is stored before its owner, and sock_node_queue loads them in the opposite order,
  // so a thread that sees the new owner also sees its writer.
  frame_writer.store(writer, std::memory_order_release);
  writer_owner.store(owner, std::memory_order_release);
}

int kzr_oem_tn_web_response_cmd_send(int32_t fd, uint32_t peer_word0, uint32_t peer_word1,
                                     uint32_t peer_word2, uint32_t* hdr_tail, const char* text,
                                     uint32_t len) {
  if (len && !text) return -1;
  const std::string_view whole(len ? text : "", len);
  return kzr_oem_tn_web_response_cmd_send(fd, peer_word0, peer_word1, peer_word2, hdr_tail, &whole,
                                          1);
}

int kzr_oem_tn_web_response_cmd_send(int32_t fd, uint32_t peer_word0, uint32_t peer_word1,
                                     uint32_t peer_word2, uint32_t* hdr_tail,
                                     const std::string_view* pieces, size_t count) {
  if (fd == -1) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid sock fd: %d, should hang up the program\n", fd);
    return -1;
  }
  if (!hdr_tail) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid kzr_sock_hdr_ptr: 0x%08X, should hang up the program\n",
                0u);
    return -1;
  }
  if (count && !pieces) return -1;
  // A stored value from before texts were checked may not be UTF-8; the answer stays valid JSON
  // (such bytes sit only inside strings) while the stored value is left as it is. Pieces are cut
  // between JSON values, so each is checked on its own.
  std::vector<std::string_view> parts(pieces, pieces + count);
  std::vector<std::string> repaired;
  // The views in parts point into these strings. Growing the vector would move the strings and
  // could leave earlier views dangling, so room for every piece is taken first.
  repaired.reserve(count);
  uint64_t total = 0;
  for (auto& part : parts) {
    if (!kzr_utf8_valid(part)) {
      repaired.push_back(kzr_utf8_repair(part));
      part = repaired.back();
    }
    total += part.size();
  }
  // Summed in 64 bits and after repair, which can turn one byte into three. The limit keeps
  // pack_len, text plus head plus NUL, within 32 bits.
  if (total > UINT32_MAX - KZR_SOCK_HEAD_LEN - 1) return -1;
  const auto len = static_cast<uint32_t>(total);
  hdr_tail[KZR_HDR_TAIL_TOTAL_LEN] = len;
  uint32_t& flags = hdr_tail[KZR_HDR_TAIL_FRAME_FLAGS];
  flags = (flags & ~0xffu) | 1u;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "send multy times start\n");
  size_t part = 0, in_part = 0;  // where the next frame's text starts
  uint32_t done = 0;
  // An empty answer queues no frame and still returns 0.
  while (done < len) {
    // A text of 7000 bytes goes out as 3039, 3039 and 922. The low two bytes of flags are then
    // 0x0001, 0x0000 and 0x0100, and the low byte of word2 is 1, 1 and 0. An answer that fits one
    // frame carries 0x0101.
    uint32_t chunk = len - done < KZR_WEB_CHUNK_MAX ? len - done : KZR_WEB_CHUNK_MAX;
    bool last = done + chunk == len;
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "copy_len = %u\n", chunk);
    flags = (flags & ~0xff00u) | (last ? 0x100u : 0u);
    uint32_t word2 = (peer_word2 & ~0xffu) | (last ? 0u : 1u);
    uint32_t pack_len = chunk + KZR_SOCK_HEAD_LEN + 1;
    sock_cmd_q* node = sock_node_new(fd, pack_len);
    if (!node) return -1;
    uint8_t* f = node->data_buf;
    put_word(f, KZR_SOCK_MAGIC);
    put_word(f + 4, pack_len);
    put_word(f + 8, peer_word0);
    put_word(f + 12, peer_word1);
    put_word(f + 16, word2);
    // Five words of 4 bytes stand before this and six follow, which makes the 44 bytes of
    // KZR_SOCK_HEAD_LEN.
    memcpy(f + 20, hdr_tail, KZR_HDR_TAIL_WORDS * sizeof(uint32_t));
    // The NUL behind the text is already zero.
    for (uint32_t filled = 0; filled < chunk;) {
      // A chunk may span several pieces and a piece several chunks. An empty piece takes 0 bytes
      // and is stepped over below.
      const std::string_view rest = parts[part].substr(in_part);
      const size_t take = rest.size() < chunk - filled ? rest.size() : chunk - filled;
      memcpy(f + KZR_SOCK_HEAD_LEN + filled, rest.data(), take);
      filled += static_cast<uint32_t>(take);
      in_part += take;
      if (in_part == parts[part].size()) {
        part++;
        in_part = 0;
      }
    }
    // The text itself can carry secrets; the whole answer is traced redacted by its formatter.
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "reponse len: %u, frame to fd %d\n", pack_len, fd);
    // The node was already freed on failure, so it must not be freed again here.
    if (sock_node_queue(node) != 0) return -1;
    // Just the first frame carries the first mark.
    flags &= ~0xffu;
    done += chunk;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "send multy times end\n");
  return 0;
}

int kzr_oem_ind_cmd_send(int32_t fd, uint32_t ind_num, const void* data, uint32_t len) {
  if (fd == -1) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid sock fd: %d, should hang up the program\n", fd);
    return -1;
  }
  if (len && !data) return -1;
  if (len > UINT32_MAX - KZR_SOCK_IND_HEAD_LEN) return -1;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "send ind start\n");
  // Unlike an answer, an indication has no NUL behind its data: 8 bytes of payload give a frame of
  // 32.
  sock_cmd_q* node = sock_node_new(fd, len + KZR_SOCK_IND_HEAD_LEN);
  if (!node) return -1;
  uint8_t* f = node->data_buf;
  put_word(f, KZR_SOCK_MAGIC);
  put_word(f + 4, len + KZR_SOCK_IND_HEAD_LEN);
  put_word(f + 12, E_WEB_MSG_IND);
  put_word(f + 20, ind_num);
  if (len) memcpy(f + KZR_SOCK_IND_HEAD_LEN, data, len);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "ind payload len: %u\n", len);
  if (sock_node_queue(node) != 0) return -1;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "send ind end\n");
  return 0;
}
