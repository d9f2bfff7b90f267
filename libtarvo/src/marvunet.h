// The message channel of one server connection: requests go out as dumped AppPackets through a
// NetPacket, answers (or pieces of pipelined answers) come back analysed.
#ifndef LIBTARVO_MARVUNET_H
#define LIBTARVO_MARVUNET_H

#include "fwx_types.h"
#include "netpacket.h"

class AppPacket;
class FileLog;
class MarvuNetImpl;
class StatAccounting;
class TcpSocket;
class Thread;

class MarvuNet {
 public:
  static constexpr tUInt32 kHardMaxMsgSize = 512000;

  MarvuNet(tUInt32 soft_max_msg_size, tUInt32 incoming_slots, tUInt32 outgoing_slots,
           bool own_socket, Thread* owner, StatAccounting* stats, FileLog* log, bool flag);
  MarvuNet(const MarvuNet& model);
  MarvuNet& operator=(const MarvuNet&) = delete;
  ~MarvuNet();

  void set_socket(TcpSocket* socket);
  tFWXStatus send_msg(AppPacket* packet, tUInt32* slot);
  tFWXStatus tick_queues();
  // On 999 (and the server answers 12000 to 12005) *packet is a new analysed message owned by
  // the caller; the raw message stays queued until consume_msg.
  tFWXStatus get_msg(AppPacket** packet, tUInt32* slot, bool first_response);
  tFWXStatus consume_msg(tUInt32 slot);
  tNetPacketBufferStatus get_sent_msg_status(tUInt32 slot);
  void set_send_mode();
  void set_rec_mode();
  void set_idle_mode();
  void set_pipeline_mode(bool on);
  void skip();
  void reset_data_counter();
  tUInt32 get_data_counter() const;
  void disconnect();

 private:
  MarvuNetImpl* _impl;
};

#endif  // LIBTARVO_MARVUNET_H
