/*
 * Moves HTTP messages between a TcpSocket and two rings of buffers, one step per call to
 * tick_msg_queues(). send_msg() copies a request into the outgoing ring; ticks write it out, and
 * after the last queued request the mode turns to Receiving. Further ticks collect bytes in a work
 * buffer until a header is whole, work out the response's length and hand each finished response,
 * or piece of one in pipeline mode, to the incoming ring. The caller reads it with get_msg() and
 * frees the slot with consume_msg(). Disconnected and Error modes need a reset().
 */
#include "netpacket.h"

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <utility>

#include "filelog.h"
#include "myhash.h"
#include "mythread.h"
#include "tcpsocket.h"

// Shared by all instances; while it is null nothing is logged.
std::atomic<FileLog*> NetPacket::_filelog{nullptr};

namespace {

enum LogLevel { kDebug, kWarning, kError, kFatal };

// Searches by length, since received bytes carry no ending zero until deliver() adds one.
const char* FindIn(const char* text, tUInt32 len, const char* pattern) {
  size_t n = strlen(pattern);
  if (len < n) return nullptr;
  return static_cast<const char*>(memmem(text, len, pattern, n));
}

// Replaces an outgoing slot's buffer by one of exactly `size` bytes (and the spare byte every slot
// has); false when memory runs out. Buffers are not zero-filled: only the bytes a message puts in
// are ever read, and pages never touched cost nothing.
bool Regrow(tByte*& buffer, tUInt32& capacity, tUInt32 size) {
  // The old contents are lost. On failure the capacity becomes 0 along with the null buffer, so
  // the next non-empty message for this slot tries to allocate again.
  delete[] buffer;
  buffer = new (std::nothrow) tByte[static_cast<size_t>(size) + 1];
  capacity = buffer ? size : 0;
  return buffer != nullptr;
}

// The byte beyond slot_size leaves room for the zero that deliver() puts after a message of full
// size.
void InitRing(std::vector<tByte*>& buffer, std::vector<tUInt32>& size,
              std::vector<tUInt32>& capacity, std::vector<tNetPacketBufferStatus>& status,
              tUInt32 slots, tUInt32 slot_size) {
  buffer.resize(slots);
  for (tByte*& b : buffer) b = new tByte[static_cast<size_t>(slot_size) + 1];
  size.assign(slots, 0);
  capacity.assign(slots, slot_size);
  status.assign(slots, eNPBS_Free);
}

}  // namespace

NetPacket::NetPacket(tUInt32 soft_max_msg_size, tUInt32 hard_max_msg_size,
                     tUInt32 incoming_queue_msg_slot_nb, tUInt32 outgoing_queue_msg_slot_nb,
                     StatAccounting*, bool)
    : _soft_max_msg_size(soft_max_msg_size),
      _hard_max_msg_size(hard_max_msg_size),
      _incoming_msg_slot_nb(incoming_queue_msg_slot_nb),
      _outgoing_msg_slot_nb(outgoing_queue_msg_slot_nb),
      _in_progress_incoming_data(nullptr) {
  assert(soft_max_msg_size > 0 && "soft_max_msg_size>0");
  assert(hard_max_msg_size > 0 && "hard_max_msg_size>0");
  assert(incoming_queue_msg_slot_nb > 0 && "incoming_queue_msg_slot_nb>0");
  assert(outgoing_queue_msg_slot_nb > 0 && "outgoing_queue_msg_slot_nb>0");
  // Incoming slots get the hard maximum from the start because deliver() swaps them with the work
  // buffer, which must be just as large. Outgoing slots start at the soft size and grow in
  // send_msg() when needed.
  InitRing(_in.buffer, _in.size, _in.capacity, _in.status, _incoming_msg_slot_nb,
           _hard_max_msg_size);
  InitRing(_out.buffer, _out.size, _out.capacity, _out.status, _outgoing_msg_slot_nb,
           _soft_max_msg_size);
  _in_progress_incoming_data = new tByte[static_cast<size_t>(_hard_max_msg_size) + 1];
}

// deliver() only exchanges pointers, so each buffer still has exactly one place here and is freed
// once. The socket and the thread are not owned.
NetPacket::~NetPacket() {
  for (tByte* b : _in.buffer) delete[] b;
  for (tByte* b : _out.buffer) delete[] b;
  delete[] _in_progress_incoming_data;
}

void NetPacket::log(int level, const char* operation, const std::string& text) const {
  if (!_filelog) return;
  unsigned long id = 0;
  if (_thread) {
    // id() throws for a thread not yet started; the line is then logged with id 0.
    try {
      id = _thread->id();
    } catch (const ThreadException&) {
    }
  }
  std::ostringstream line;
  line << "NetPacket::" << operation << ": 0x" << std::hex << id << std::dec << text;
  switch (level) {
    case kDebug:
      _filelog.load()->AppendDebug(line.str());
      break;
    case kWarning:
      _filelog.load()->AppendWarning(line.str());
      break;
    case kError:
      _filelog.load()->AppendError(line.str());
      break;
    default:
      _filelog.load()->AppendFatal(line.str());
      break;
  }
}

const char* NetPacket::mode_text() const {
  switch (_mode) {
    case eNPS_Mode_Idle:
      return " eNPS_Mode_Idle";
    case eNPS_Mode_Sending:
      return "sending  data.";
    case eNPS_Mode_Receiving:
      return "receiving data.";
    case eNPS_Mode_Disconnected:
      return "eNPS_Mode_Disconnected";
    case eNPS_Mode_Error:
      return "eNPS_Mode_Error";
    default:
      return "eNPS_Mode_Unknown";
  }
}

// Prepares for a new connection: messages queued in either direction are dropped, but their
// buffers stay allocated for reuse. The pipeline setting is kept.
void NetPacket::reset(TcpSocket* socket, Thread* thread) {
  _tcp_socket = socket;
  _thread = thread;
  _header_pending = true;
  _mode = eNPS_Mode_Idle;
  _incoming_msg_byte_received = 0;
  _incoming_msg_byte_to_read = 0;
  _incoming_msg_total_byte_to_read = 0;
  _incoming_unit_size = 0;
  _free_incoming_msg_slot = 0;
  _outgoing_msg_byte_sent = 0;
  _outgoing_msg_byte_to_send = 0;
  _free_outgoing_msg_slot = 0;
  _current_incoming_msg_slot = kNoSlot;
  _current_outgoing_msg_slot = kNoSlot;
  _in.status.assign(_incoming_msg_slot_nb, eNPBS_Free);
  _out.status.assign(_outgoing_msg_slot_nb, eNPBS_Free);
}

void NetPacket::set_mode(tNetPacketMode mode) {
  log(kDebug, "set_mode", ": set mode =" + std::to_string(mode));
  _mode = mode;
  // The next bytes are then read as the start of a new response, including any that deliver() left
  // over in the work buffer.
  if (mode == eNPS_Mode_Receiving) _header_pending = true;
}

void NetPacket::set_pipeline_mode(bool on) {
  log(kDebug, "set_pipeline_mode", std::string(": set http1.1 pipline mode =") + (on ? "1" : "0"));
  _pipeline_mode = on;
}

// Only queues a copy, so the caller may reuse its data at once; the socket is written by later
// ticks. Slots are filled in ring order, so if the next one is still in use the whole ring is
// full.
tFWXStatus NetPacket::send_msg(const tByte* data, tUInt32 len, tUInt32* slot) {
  *slot = kNoSlot;
  tUInt32 s = _free_outgoing_msg_slot;
  if (_out.status[s] != eNPBS_Free) {
    log(kError, "send_msg", ": No more free slot available for new message sending.");
    return eOS_OutQueueFullError;
  }
  if (len > _hard_max_msg_size) {
    log(kError, "send_msg",
        ": New message to send of size " + std::to_string(len) + " cannot fit into outgoing slot " +
            std::to_string(s) + " due to its big encoded size (" +
            std::to_string(_hard_max_msg_size) + " bytes). Message sending rejected.");
    return eOS_MessageTooBigError;
  }
  // With a soft size of 4096, a message of 10000 bytes replaces the slot's buffer by one of 10000,
  // which later messages in that slot reuse.
  if (len > _out.capacity[s] && !Regrow(_out.buffer[s], _out.capacity[s], len)) {
    log(kFatal, "send_msg",
        ": Failed to reallocate a buffer of " + std::to_string(len) + " bytes.");
    return eOS_OutOfMemoryError;
  }
  if (len > 0) memcpy(_out.buffer[s], data, len);
  _out.size[s] = len;
  *slot = s;
  _out.status[s] = eNPBS_In_Use;
  // With another message in progress nothing changes here; tick_send() reaches this one by
  // following the ring.
  if (_current_outgoing_msg_slot == kNoSlot) {
    _current_outgoing_msg_slot = s;
    _outgoing_msg_byte_sent = 0;
    _outgoing_msg_byte_to_send = len;
  }
  _free_outgoing_msg_slot = (s + 1) % _outgoing_msg_slot_nb;
  _mode = eNPS_Mode_Sending;
  return eOS_Ok;
}

tFWXStatus NetPacket::tick_msg_queues() {
  switch (_mode) {
    case eNPS_Mode_Idle:
      return eOS_Ok;
    case eNPS_Mode_Sending:
      return tick_send();
    case eNPS_Mode_Receiving:
      return tick_receive();
    default:
      // Disconnected and Error are left only through reset.
      log(kFatal, "tick_msg_queues", std::string(": Queues ticked while in mode ") + mode_text());
      assert(!"tick_msg_queues in a mode that needs a reset");
      abort();
  }
}

// Makes one write and keeps its place between calls. If 600 of 1000 bytes go out, 600 are counted
// as sent, 400 remain and the next tick continues at offset 600.
tFWXStatus NetPacket::tick_send() {
  tUInt32 s = _current_outgoing_msg_slot;
  assert(s != kNoSlot && "((tUInt32) (-1))!=_current_outgoing_msg_slot");
  if (_out.status[s] != eNPBS_In_Use) {
    log(kFatal, "tick_msg_queues",
        ": No message to send found in slot " + std::to_string(s) + " while in sending mode!");
    assert(!"eNPBS_In_Use==_outgoing_msg_buffer_status[_current_outgoing_msg_slot]");
  }
  if (_outgoing_msg_byte_to_send == 0) {
    log(kFatal, "tick_msg_queues",
        ": Empty message to send found in slot " + std::to_string(s) + " while in sending mode!");
    assert(!"_outgoing_msg_byte_to_send>0");
  }
  bool would_block = false;
  int r = _tcp_socket->send(reinterpret_cast<const char*>(_out.buffer[s]) + _outgoing_msg_byte_sent,
                            static_cast<int>(_outgoing_msg_byte_to_send), &would_block);
  // Looked at before r, so that a write which merely has to wait is not taken for a disconnection
  // or an error. Nothing has moved, and the next tick repeats the same write.
  if (would_block) {
    if (_filelog)
      _filelog.load()->AppendDebug(
          "------------NetPacket::tick_msg_queues: :https send block, will try again !");
    return eOS_Sending;
  }
  if (r == 0) {
    _tcp_socket->disconnect();
    _mode = eNPS_Mode_Disconnected;
    return eOS_PeerDisconnectedError;
  }
  // A negative result carries the error code with its sign turned.
  if (r < 0) return analyze_error(-r);
  assert(_outgoing_msg_byte_to_send >= static_cast<tUInt32>(r) &&
         "_outgoing_msg_byte_to_send>=(tUInt32) res");
  _outgoing_msg_byte_to_send -= static_cast<tUInt32>(r);
  _outgoing_msg_byte_sent += static_cast<tUInt32>(r);
  if (_outgoing_msg_byte_to_send > 0) return eOS_Sending;
  // Seen through get_sent_msg_status(), a slot turning Free tells the caller that the whole
  // message was handed to the socket.
  _out.status[s] = eNPBS_Free;
  tUInt32 n = (s + 1) % _outgoing_msg_slot_nb;
  if (_out.status[n] == eNPBS_In_Use) {
    _current_outgoing_msg_slot = n;
    _outgoing_msg_byte_sent = 0;
    _outgoing_msg_byte_to_send = _out.size[n];
    return eOS_Sending;
  }
  // Responses are read only once every queued request has been written.
  _mode = eNPS_Mode_Receiving;
  _current_outgoing_msg_slot = kNoSlot;
  return eOS_MessageSent;
}

// A size equal to the limit is accepted; the spare byte of each buffer still leaves room for the
// ending zero.
tFWXStatus NetPacket::refuse_oversized(tUInt32 size) {
  if (size <= _hard_max_msg_size) return eOS_Ok;
  log(kWarning, "tick_msg_queues",
      ": Received a message with a size of " + std::to_string(size) +
          " bytes which is larger than the hard maximum limit.");
  return eOS_MessageTooBigError;
}

// Decides how many bytes make up the first delivery. Normally that is the whole response; in
// pipeline mode it is the header plus at most CHUNKSIZE of body. A 200-byte header with a body of
// two and a half CHUNKSIZE arrives as 200 + CHUNKSIZE, then CHUNKSIZE, then half of it.
tFWXStatus NetPacket::frame_response() {
  const char* text = reinterpret_cast<const char*>(_in_progress_incoming_data);
  tUInt32 total = 0, head = 0;
  tFWXStatus status = http_get_rec_length(text, _incoming_msg_byte_received, &total);
  if (status != eOS_Ok) return status;
  tUInt32 unit = total;
  if (_pipeline_mode) {
    http_get_rec_head_length(text, _incoming_msg_byte_received, &head);
    _incoming_msg_total_byte_to_read = total;
    unit = total - head > CHUNKSIZE ? head + CHUNKSIZE : total;
    log(kDebug, "tick_msg_queues",
        ": pipeline response of " + std::to_string(total) + " bytes, header " +
            std::to_string(head) + ", first piece " + std::to_string(unit));
  }
  // The limit applies to a single delivery, so in pipeline mode a response larger than the hard
  // maximum can pass as long as its first piece fits.
  status = refuse_oversized(unit);
  if (status != eOS_Ok) return status;
  _incoming_unit_size = unit;
  return eOS_Ok;
}

tFWXStatus NetPacket::deliver() {
  tUInt32 s = _free_incoming_msg_slot;
  tUInt32 unit = _incoming_unit_size;
  // The received bytes become the slot's message: the two buffers trade places (both hold the
  // hard maximum), and only bytes beyond this response or piece, which belong to what follows, are
  // copied back to the start.
  std::swap(_in.buffer[s], _in_progress_incoming_data);
  // With 1500 bytes received and a unit of 1200, 300 belong to what follows and move to the start
  // of the work buffer.
  tUInt32 extra = _incoming_msg_byte_received - unit;
  if (extra > 0) memcpy(_in_progress_incoming_data, _in.buffer[s] + unit, extra);
  _in.buffer[s][unit] = 0;  // the analysis reads the message as a zero-ended text
  _in.size[s] = unit;
  _in.status[s] = eNPBS_In_Use;
  // An older message still waiting stays current, so messages are read in the order they arrived.
  if (_current_incoming_msg_slot == kNoSlot) _current_incoming_msg_slot = s;
  _free_incoming_msg_slot = (s + 1) % _incoming_msg_slot_nb;
  _incoming_msg_byte_received = extra;
  if (_pipeline_mode) {
    _incoming_msg_total_byte_to_read -= unit;
    tUInt32 next =
        _incoming_msg_total_byte_to_read < CHUNKSIZE ? _incoming_msg_total_byte_to_read : CHUNKSIZE;
    _incoming_unit_size = next;
    // Leftover bytes count towards the next piece. Zero means it is already complete, and the next
    // tick delivers it without reading the socket.
    _incoming_msg_byte_to_read = next > extra ? next - extra : 0;
    // While pieces remain the mode stays Receiving and _header_pending stays false, so the
    // following bytes are taken as body.
    if (next == 0) _mode = eNPS_Mode_Idle;
  } else {
    _incoming_unit_size = 0;
    _incoming_msg_byte_to_read = 0;
    _mode = eNPS_Mode_Idle;
  }
  return eOS_MessageInQueue;
}

// Makes at most one read and delivers at most one message per call. Position and counts are kept
// in members, so a response may be spread over many ticks.
tFWXStatus NetPacket::tick_receive() {
  // Checked before reading, so with no free slot the bytes wait in the socket until consume_msg()
  // makes room.
  if (_in.status[_free_incoming_msg_slot] != eNPBS_Free) {
    log(kWarning, "tick_msg_queues", ": recv msg slot is full :eOS_InQueue_Full_Error=");
    return eOS_InQueue_Full_Error;
  }
  const char* text = reinterpret_cast<const char*>(_in_progress_incoming_data);
  // Bytes kept from an earlier read may already hold a whole piece or header. Reading first could
  // then wait for data that the peer has no reason to send.
  bool unit_ready = !_header_pending && _incoming_unit_size > 0 &&
                    _incoming_msg_byte_received >= _incoming_unit_size;
  bool header_ready = _header_pending && _incoming_msg_byte_received > 0 &&
                      FindIn(text, _incoming_msg_byte_received, "\r\n\r\n");
  if (!unit_ready && !header_ready) {
    tUInt32 room = _hard_max_msg_size - 1 - _incoming_msg_byte_received;
    // A full buffer without the end of a header will never frame.
    if (_header_pending && room == 0) return static_cast<tFWXStatus>(12007);
    // A header's length is unknown, so as much as fits is read, possibly with body behind it;
    // after that only the missing bytes are asked for.
    tUInt32 size = _header_pending ? room : _incoming_msg_byte_to_read;
    bool would_block = false;
    int r = _tcp_socket->recv(
        reinterpret_cast<char*>(_in_progress_incoming_data) + _incoming_msg_byte_received,
        static_cast<int>(size), &would_block);
    // Nothing has been stored or counted, so the caller can simply tick again.
    if (would_block) return eOS_SslReadWouldBlock;
    if (r == 0) {
      _tcp_socket->disconnect();
      _mode = eNPS_Mode_Disconnected;
      log(kWarning, "tick_msg_queues",
          ": Disconnection from socket peer detected while reading payload. "
          "_incoming_msg_byte_to_read=" +
              std::to_string(_incoming_msg_byte_to_read));
      return eOS_PeerDisconnectedError;
    }
    if (r < 0) return analyze_error(-r);
    _incoming_msg_byte_received += static_cast<tUInt32>(r);
  }
  if (_header_pending) {
    // A header may come in several reads (a proxy writes its lines apart): frame it once whole.
    if (!FindIn(text, _incoming_msg_byte_received, "\r\n\r\n")) return eOS_Decoding;
    _header_pending = false;
    tFWXStatus status = frame_response();
    if (status != eOS_Ok) return status;
  }
  // Of a unit of 1200 with 500 received, 700 are still to come; the next tick asks for no more
  // than those.
  if (_incoming_msg_byte_received < _incoming_unit_size) {
    _incoming_msg_byte_to_read = _incoming_unit_size - _incoming_msg_byte_received;
    return eOS_Decoding;
  }
  return deliver();
}

// Turns a positive error code into a status. All cases but EAGAIN set Error mode, after which
// tick_msg_queues() aborts unless reset() has been called.
tFWXStatus NetPacket::analyze_error(int error) {
  switch (error) {
    case EINTR:
    case EIO:
    case EBADF:
    case ENOMEM:
    case EFAULT:
    case EINVAL:
    case EPIPE:
    case ENOTSOCK:
    case EMSGSIZE:
    case ECONNRESET:
    case ENOBUFS:
    case ETIMEDOUT:
      log(kError, "tick_msg_queues",
          ": Error " + std::to_string(error) + " reported by socket while " + mode_text());
      _mode = eNPS_Mode_Error;
      return eOS_NetworkError;
    // Not a failure: the mode stays as it is and a later tick tries again.
    case EAGAIN:
      return _mode == eNPS_Mode_Sending ? eOS_SentNothing : eOS_ReceivedNothing;
    case 911:
      log(kFatal, "tick_msg_queues", ": SSL *_ssl is suddenly NULL. Trying to avoid crash ...");
      _mode = eNPS_Mode_Error;
      return eOS_FatalAvoidedError;
    default:
      // Any other failure (a TLS protocol error, a refused peer...) ends the connection too.
      log(kFatal, "tick_msg_queues",
          ": Unexpected error " + std::to_string(error) + " reported by socket while " +
              mode_text());
      _mode = eNPS_Mode_Error;
      return eOS_NetworkError;
  }
}

// Gives a pointer into the slot, not a copy. It may be used until consume_msg() frees the slot,
// since a later delivery can then swap the buffer away. Until then repeated calls return the same
// message.
tFWXStatus NetPacket::get_msg(tByte** data, tUInt32* len, tUInt32* slot) {
  if (_current_incoming_msg_slot == kNoSlot) return eOS_MessageError;
  tUInt32 s = _current_incoming_msg_slot;
  assert(_in.status[s] == eNPBS_In_Use &&
         "_incoming_msg_buffer_status[_current_incoming_msg_slot]==eNPBS_In_Use");
  *data = _in.buffer[s];
  *slot = s;
  *len = _in.size[s];
  return eOS_Ok;
}

// Messages can only be released in the order they arrived; a slot other than the current one is
// refused.
tFWXStatus NetPacket::consume_msg(tUInt32 slot) {
  if (slot != _current_incoming_msg_slot) return eOS_BadMessageIndexError;
  _in.status[slot] = eNPBS_Free;
  tUInt32 next = (slot + 1) % _incoming_msg_slot_nb;
  // A free next slot means that nothing is waiting. In a ring of one slot, next is the slot just
  // freed, which gives the same answer.
  _current_incoming_msg_slot = _in.status[next] == eNPBS_Free ? kNoSlot : next;
  return eOS_Ok;
}

tNetPacketBufferStatus NetPacket::get_sent_msg_status(tUInt32 slot) const {
  return slot < _outgoing_msg_slot_nb ? _out.status[slot] : eNPBS_Unknown;
}

// Throws away only the bytes gathered in the work buffer; messages already in the incoming ring
// can still be fetched.
void NetPacket::skip() {
  if (_mode != eNPS_Mode_Receiving) {
    log(kFatal, "skip",
        ": Skip mode wrongly activated while being in mode " + std::to_string(_mode) + ".");
    assert(!"_mode==eNPS_Mode_Receiving");
    return;
  }
  log(kDebug, "skip", ": Skip mode activated.");
  _incoming_msg_byte_received = 0;
  _incoming_msg_byte_to_read = 0;
  _incoming_unit_size = 0;
}

// Without the field, out is left untouched, so the caller must set its default first. Digits are
// added up to the first other character. The sum stops growing once it passes 32 bits and is then
// reported as 0xFFFFFFFF rather than wrapping to a small number.
tFWXStatus NetPacket::http_get_content_length(const char* text, tUInt32 len, tUInt32* out) {
  const char* at = FindIn(text, len, "Content-Length");
  if (!at) return eOS_Ok;
  const char* end = text + len;
  // Steps over the 14 letters of the name, the colon and one space.
  const char* p = at + 16;
  tUInt64 v = 0;
  while (p < end && *p >= '0' && *p <= '9' && v <= 0xFFFFFFFFull) v = v * 10 + (*p++ - '0');
  *out = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<tUInt32>(v);
  return eOS_Ok;
}

// The length includes the empty line: with a 15-character status line alone, the end is found at
// 15 and the result is 19.
tFWXStatus NetPacket::http_get_rec_head_length(const char* text, tUInt32 len, tUInt32* out) {
  const char* end = FindIn(text, len, "\r\n\r\n");
  if (!end) return static_cast<tFWXStatus>(12007);
  *out = static_cast<tUInt32>(end - text) + 4;
  return eOS_Ok;
}

// A 40-byte header announcing 120 bytes of body gives 160; without an announced length the total
// is the header alone.
tFWXStatus NetPacket::http_get_rec_length(const char* text, tUInt32 len, tUInt32* out) {
  tUInt32 head = 0, body = 0;
  if (http_get_rec_head_length(text, len, &head) != eOS_Ok) return static_cast<tFWXStatus>(12007);
  // Only the header announces the body's length.
  http_get_content_length(text, head, &body);
  // Added in 64 bits, so a huge announced length is capped instead of wrapping round to a small
  // total.
  tUInt64 total = static_cast<tUInt64>(head) + body;
  *out = total > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<tUInt32>(total);
  return eOS_Ok;
}

// Writes its result to the debug log and nowhere else, so no message is accepted or refused
// because of it.
void NetPacket::test_checksum(const tByte* msg, tUInt32 len) {
  const char* text = reinterpret_cast<const char*>(msg);
  tUInt32 size = 0;
  http_get_content_length(text, len, &size);
  const char* start = FindIn(text, len, "\r\n\r\n");
  if (!_filelog || !start) return;
  // Keeps the digest within the bytes at hand when the announced size is larger.
  tUInt32 room = static_cast<tUInt32>(text + len - start);
  unsigned char digest[16];
  md5_digest(start, size < room ? size : room, digest);
  char* hex = mmhex_to_string(digest, 16);
  _filelog.load()->AppendDebug("+++++++++NetPacket::test_checksum: field_size =" +
                               std::to_string(size));
  _filelog.load()->AppendDebug(
      std::string(
          "+++++++++NetPacket::test_checksum: after get total chunk data gen check sum is") +
      (hex ? hex : ""));
  // Allocated with calloc in mmhex_to_string(), hence free() and not delete; a null pointer is
  // fine here.
  free(hex);
}

// The caller owns the result and must free() it. Null comes back for empty or missing data and
// when memory runs out.
char* mmhex_to_string(const unsigned char* data, long len) {
  if (len <= 0 || !data) return nullptr;
  // Two characters for each byte and an ending zero: 33 bytes for a 16-byte digest.
  char* out = static_cast<char*>(calloc(2 * static_cast<size_t>(len) + 1, 1));
  if (!out) return nullptr;
  Bin2Ascii(data, static_cast<int>(len), out, 0);
  return out;
}
