// Moves whole HTTP messages over one socket without blocking: a ring of outgoing slots and a
// ring of incoming slots; responses are framed by their header and Content-Length and, in
// pipeline mode, delivered in pieces of at most CHUNKSIZE body bytes.
#ifndef LIBTARVO_NETPACKET_H
#define LIBTARVO_NETPACKET_H

#include <atomic>
#include <string>
#include <vector>

#include "fwx_types.h"

class FileLog;
class Thread;
class TcpSocket;
class StatAccounting;

typedef enum tNetPacketMode {
  eNPS_Mode_Unknown = 0,
  eNPS_Mode_Idle = 1,
  eNPS_Mode_Sending = 2,
  eNPS_Mode_Receiving = 3,
  eNPS_Mode_Disconnected = 4,
  eNPS_Mode_Error = 5,
} tNetPacketMode;

typedef enum tNetPacketBufferStatus {
  eNPBS_Unknown = 0,
  eNPBS_Free = 1,
  eNPBS_In_Use = 2,
} tNetPacketBufferStatus;

class NetPacket {
 public:
  static constexpr tUInt32 CHUNKSIZE = FWX_CHUNK_SIZE;
  static constexpr tUInt32 kNoSlot = 0xFFFFFFFF;

  NetPacket(tUInt32 soft_max_msg_size, tUInt32 hard_max_msg_size,
            tUInt32 incoming_queue_msg_slot_nb, tUInt32 outgoing_queue_msg_slot_nb,
            StatAccounting* stats, bool flag);
  NetPacket(const NetPacket&) = delete;
  NetPacket& operator=(const NetPacket&) = delete;
  ~NetPacket();

  void reset(TcpSocket* socket, Thread* thread);
  void set_mode(tNetPacketMode mode);
  tNetPacketMode mode() const { return _mode; }
  void set_pipeline_mode(bool on);
  tFWXStatus send_msg(const tByte* data, tUInt32 len, tUInt32* slot);
  tFWXStatus tick_msg_queues();
  tFWXStatus get_msg(tByte** data, tUInt32* len, tUInt32* slot);
  tFWXStatus consume_msg(tUInt32 slot);
  tNetPacketBufferStatus get_sent_msg_status(tUInt32 slot) const;
  void skip();
  tFWXStatus analyze_error(int error);

  // Framing helpers over the first len bytes of text (never past them).
  static tFWXStatus http_get_content_length(const char* text, tUInt32 len, tUInt32* out);
  static tFWXStatus http_get_rec_length(const char* text, tUInt32 len, tUInt32* out);
  static tFWXStatus http_get_rec_head_length(const char* text, tUInt32 len, tUInt32* out);
  static void set_file_log(FileLog* log) { _filelog = log; }
  void test_checksum(const tByte* msg, tUInt32 len);

 private:
  struct Ring {
    std::vector<tByte*> buffer;
    std::vector<tUInt32> size;
    std::vector<tUInt32> capacity;
    std::vector<tNetPacketBufferStatus> status;
  };

  tFWXStatus tick_send();
  tFWXStatus tick_receive();
  tFWXStatus frame_response();
  // Every incoming buffer holds the hard maximum: only a message above it is refused.
  tFWXStatus refuse_oversized(tUInt32 size);
  tFWXStatus deliver();
  void log(int level, const char* operation, const std::string& text) const;
  const char* mode_text() const;

  // Set by every connection as it starts, possibly several at once.
  static std::atomic<FileLog*> _filelog;

  TcpSocket* _tcp_socket = nullptr;
  tUInt32 _soft_max_msg_size;
  tUInt32 _hard_max_msg_size;
  tNetPacketMode _mode = eNPS_Mode_Idle;
  tUInt32 _incoming_msg_slot_nb;
  tUInt32 _current_incoming_msg_slot = kNoSlot;
  tUInt32 _free_incoming_msg_slot = 0;
  // Bytes held in the in-progress buffer, from its start: the current response or piece, and
  // possibly the first bytes of what follows it.
  tUInt32 _incoming_msg_byte_received = 0;
  tUInt32 _incoming_msg_byte_to_read = 0;
  tUInt32 _incoming_msg_total_byte_to_read = 0;
  tUInt32 _incoming_unit_size = 0;  // size of the response or piece being completed
  Ring _in;
  tUInt32 _outgoing_msg_slot_nb;
  tUInt32 _current_outgoing_msg_slot = kNoSlot;
  tUInt32 _free_outgoing_msg_slot = 0;
  tUInt32 _outgoing_msg_byte_sent = 0;
  tUInt32 _outgoing_msg_byte_to_send = 0;
  Ring _out;
  tByte* _in_progress_incoming_data;
  Thread* _thread = nullptr;
  bool _header_pending = true;
  bool _pipeline_mode = false;
};

// A malloc'ed lower-case hex text of len bytes; null for no data. The caller frees it.
char* mmhex_to_string(const unsigned char* data, long len);

#endif  // LIBTARVO_NETPACKET_H
