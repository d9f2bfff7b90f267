/*
 * Carries messages over one connection. A request is dumped into a fixed buffer and handed to the
 * NetPacket; an answer is taken from a NetPacket slot and analysed where it lies. The slot number
 * links the steps: get_msg gives it out with the message and consume_msg returns it when the
 * message is no longer needed. set_socket must come before the byte counters are used, because it
 * supplies the socket that holds them. The MarvuNet methods at the end forward to the
 * implementation object they own.
 */
#include "marvunetimpl.h"

#include <cassert>
#include <cstring>
#include <iostream>
#include <sstream>

#include "filelog.h"
#include "mythread.h"
#include "priv/apppacket.h"
#include "tcpsocket.h"

// The NetPacket receives both limits, the configured soft one and the fixed 512000 bytes, which is
// also the size of the dump buffer. _remote stays null until set_socket is called.
MarvuNetImpl::MarvuNetImpl(tUInt32 soft_max_msg_size, tUInt32 incoming_slots,
                           tUInt32 outgoing_slots, bool own_socket, Thread* owner,
                           StatAccounting* stats, FileLog* log, bool flag)
    : _own_remote(own_socket),
      _stats(stats),
      _log(log),
      _net_packet(new NetPacket(soft_max_msg_size, MarvuNet::kHardMaxMsgSize, incoming_slots,
                                outgoing_slots, stats, flag)),
      _thread(owner),
      _soft_max_msg_size(soft_max_msg_size),
      _dump_buffer(new tByte[MarvuNet::kHardMaxMsgSize]),
      _flag(flag) {
  // The log is set on the NetPacket class, not on this one object, so it is shared between
  // channels. A null log leaves an earlier setting untouched.
  if (log) NetPacket::set_file_log(log);
}

MarvuNetImpl::~MarvuNetImpl() {
  // With own_socket true the socket is freed here; otherwise the caller keeps it and must free it.
  // If set_socket was never called this deletes null, which does nothing.
  if (_own_remote) delete _remote;
  delete _net_packet;
  delete[] _dump_buffer;
}

// Callers start the text with a colon and end it with a newline, because only the operation name
// and the hexadecimal thread id are added here.
void MarvuNetImpl::log_error(const char* operation, const std::string& text) const {
  if (!_log) return;
  std::ostringstream line;
  line << "MarvuNetImpl::" << operation << ": #" << std::hex << Thread::self_id() << std::dec
       << text;
  _log->AppendError(line.str());
}

void MarvuNetImpl::log_debug(const char* operation, const std::string& text) const {
  if (!_log) return;
  std::ostringstream line;
  line << "MarvuNetImpl::" << operation << ": #" << std::hex << Thread::self_id() << std::dec
       << text;
  _log->AppendDebug(line.str());
}

void MarvuNetImpl::set_socket(TcpSocket* socket) {
  // A null socket is refused and the current one stays in use.
  if (!socket) {
    if (_log) _log->AppendError("MarvuNetImpl::set_socket: Failed to socket, for null pointer .\n");
    return;
  }
  // The comparison keeps an owned socket alive when the same one is set again; without it the next
  // lines would use a deleted object.
  if (_own_remote && _remote && _remote != socket) delete _remote;
  _remote = socket;
  _net_packet->reset(socket, _thread);
}

// All sends of this object share _dump_buffer and no lock guards it, so calls must not overlap.
tFWXStatus MarvuNetImpl::send_msg(AppPacket* packet, tUInt32* slot) {
  tUInt32 length = 0;
  tFWXStatus status = packet->dump(_dump_buffer, MarvuNet::kHardMaxMsgSize, &length);
  if (status != eOS_Ok) {
    log_error("send_msg",
              ": Failed to dump message content with error code " + std::to_string(status) + ".\n");
    return status;
  }
  // The explicit length keeps a zero byte in the dump from cutting the text short, and no
  // terminator is needed.
  log_debug("send_msg", ":the msg after dump is: \n" +
                            std::string(reinterpret_cast<char*>(_dump_buffer), length));
  return _net_packet->send_msg(_dump_buffer, length, slot);
}

tFWXStatus MarvuNetImpl::get_msg(AppPacket** packet, tUInt32* slot, bool first_response) {
  *packet = nullptr;
  tByte* data = nullptr;
  tUInt32 length = 0;
  tFWXStatus status = _net_packet->get_msg(&data, &length, slot);
  if (status != eOS_Ok) {
    log_error("get_msg", ": Failed to get message content with error code " +
                             std::to_string(status) +
                             ". if this is reponse for report, and res =12020 ignore this\n");
    return status;
  }
  // Analysed in place: the fields point into the slot until consume_msg.
  tFWXStatus analysed = eOS_Unknown;
  tUInt32 location = 0;
  *packet =
      AppPacket::analyze(data, length, 2, &analysed, &location, _pipeline_mode, first_response);
  // On any other result *packet keeps whatever analyze returned, so the caller has to look at the
  // pointer as well as the status.
  if (analysed == eOS_Ok) return eOS_Ok;
  log_error("get_msg", ": Failed to analyze message content with error code " +
                           std::to_string(analysed) + " at location " + std::to_string(location) +
                           ".\n");
  return analysed;
}

// The mode is kept in two places: get_msg passes this copy to analyze, and the NetPacket has its
// own. Both must change together.
void MarvuNetImpl::set_pipeline_mode(bool on) {
  _pipeline_mode = on;
  _net_packet->set_pipeline_mode(on);
}

void MarvuNetImpl::reset_data_counter() {
  // The counter lives in the socket, so set_socket has to come first. The assert checks this only
  // in builds without NDEBUG.
  assert(_remote != nullptr && "_remote!=0");
  _remote->reset_in_data_counter();
}

tUInt32 MarvuNetImpl::get_data_counter() const {
  assert(_remote != nullptr && "_remote!=0");
  return _remote->get_in_data_counter();
}

void MarvuNetImpl::disconnect() {
  // The socket object is kept after disconnecting, so ownership does not change here.
  if (_remote) _remote->disconnect();
}

MarvuNet::MarvuNet(tUInt32 soft_max_msg_size, tUInt32 incoming_slots, tUInt32 outgoing_slots,
                   bool own_socket, Thread* owner, StatAccounting* stats, FileLog* log, bool flag)
    : _impl(new MarvuNetImpl(soft_max_msg_size, incoming_slots, outgoing_slots, own_socket, owner,
                             stats, log, flag)) {}

// Copying a channel is a programming error.
MarvuNet::MarvuNet(const MarvuNet&) : _impl(nullptr) {
  std::cerr << "MarvuNet::MarvuNet(const MarvuNet &model): This function is not supposed to be "
               "called! Crashing."
            << std::endl;
  assert(0);
  // Ends the process even where NDEBUG has removed the assert.
  std::abort();
}

MarvuNet::~MarvuNet() { delete _impl; }
void MarvuNet::set_socket(TcpSocket* socket) { _impl->set_socket(socket); }
tFWXStatus MarvuNet::send_msg(AppPacket* packet, tUInt32* slot) {
  return _impl->send_msg(packet, slot);
}
tFWXStatus MarvuNet::tick_queues() { return _impl->tick_queues(); }
tFWXStatus MarvuNet::get_msg(AppPacket** packet, tUInt32* slot, bool first_response) {
  return _impl->get_msg(packet, slot, first_response);
}
tFWXStatus MarvuNet::consume_msg(tUInt32 slot) { return _impl->consume_msg(slot); }
tNetPacketBufferStatus MarvuNet::get_sent_msg_status(tUInt32 slot) {
  return _impl->get_sent_msg_status(slot);
}
void MarvuNet::set_send_mode() { _impl->set_mode(eNPS_Mode_Sending); }
void MarvuNet::set_rec_mode() { _impl->set_mode(eNPS_Mode_Receiving); }
void MarvuNet::set_idle_mode() { _impl->set_mode(eNPS_Mode_Idle); }
void MarvuNet::set_pipeline_mode(bool on) { _impl->set_pipeline_mode(on); }
void MarvuNet::skip() { _impl->skip(); }
void MarvuNet::reset_data_counter() { _impl->reset_data_counter(); }
tUInt32 MarvuNet::get_data_counter() const { return _impl->get_data_counter(); }
void MarvuNet::disconnect() { _impl->disconnect(); }
