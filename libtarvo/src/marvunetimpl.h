/*
 * Declares the object behind MarvuNet, which joins a socket, a NetPacket with its message slots
 * and one dump buffer. Calls that need only the NetPacket are forwarded inline; sending, receiving
 * and the pipeline switch do work of their own in the source file.
 */
#ifndef LIBTARVO_MARVUNETIMPL_H
#define LIBTARVO_MARVUNETIMPL_H

#include <string>

#include "marvunet.h"

class MarvuNetImpl {
 public:
  MarvuNetImpl(tUInt32 soft_max_msg_size, tUInt32 incoming_slots, tUInt32 outgoing_slots,
               bool own_socket, Thread* owner, StatAccounting* stats, FileLog* log, bool flag);
  // A copy would delete the same NetPacket and dump buffer a second time.
  MarvuNetImpl(const MarvuNetImpl&) = delete;
  MarvuNetImpl& operator=(const MarvuNetImpl&) = delete;
  ~MarvuNetImpl();

  void set_socket(TcpSocket* socket);
  tFWXStatus send_msg(AppPacket* packet, tUInt32* slot);
  tFWXStatus tick_queues() { return _net_packet->tick_msg_queues(); }
  tFWXStatus get_msg(AppPacket** packet, tUInt32* slot, bool first_response);
  tFWXStatus consume_msg(tUInt32 slot) { return _net_packet->consume_msg(slot); }
  tNetPacketBufferStatus get_sent_msg_status(tUInt32 slot) {
    return _net_packet->get_sent_msg_status(slot);
  }
  void set_mode(tNetPacketMode mode) { _net_packet->set_mode(mode); }
  void set_pipeline_mode(bool on);
  void skip() { _net_packet->skip(); }
  void reset_data_counter();
  tUInt32 get_data_counter() const;
  void disconnect();

 private:
  void log_error(const char* operation, const std::string& text) const;
  void log_debug(const char* operation, const std::string& text) const;

  // Null until set_socket; deleted by this object only if _own_remote is true.
  TcpSocket* _remote = nullptr;
  bool _own_remote;
  StatAccounting* _stats;
  FileLog* _log;
  NetPacket* _net_packet;
  Thread* _thread;
  tUInt32 _soft_max_msg_size;
  // Holds kHardMaxMsgSize bytes and is overwritten by each send_msg.
  tByte* _dump_buffer;
  bool _flag;
  bool _pipeline_mode = false;
};

#endif  // LIBTARVO_MARVUNETIMPL_H
