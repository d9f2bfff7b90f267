/*
 * Holds a message as a singly linked list of typed nodes between a begin and an end marker, and
 * turns the request nodes in it into HTTP text. A new packet starts with a random nonce, and later
 * nodes are linked behind the last appended one, so the order of the append and combine calls is
 * the order in the list and in the output. dump walks that list and writes only the request lines.
 * The scan calls look a field up by its type and copy its value out, either at the top level or
 * inside one container. The packet owns its nodes and a container owns its children, but a leaf
 * may merely borrow its bytes.
 */
#include "priv/apppacket.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "filelog.h"
#include "myhash.h"
#include "myrandom.h"
#include "strtables.h"

// Both pointers are set together by set_file_log. The analysis logs through this one and
// recursive_dump through the one in MsgNode; while they are null, nothing is logged.
FileLog* AppPacket::_filelog = nullptr;
FileLog* MsgNode::_filelog = nullptr;

namespace {

// Being noreturn, it lets the base operations below that have a result end without a return
// statement. The abort is still needed after the assert, because a build with NDEBUG drops the
// assert.
[[noreturn]] void ProgrammingError(const char* operation) {
  fprintf(stderr, "MsgNode::%s: This function is not supposed to be called! Crashing.\n",
          operation);
  assert(!"base MsgNode operation reached");
  abort();
}

// Shifts give the same byte order on any host: 0x01020304 is stored as 01 02 03 04.
void PutBigEndian(tByte* out, tUInt32 v) {
  out[0] = static_cast<tByte>(v >> 24);
  out[1] = static_cast<tByte>(v >> 16);
  out[2] = static_cast<tByte>(v >> 8);
  out[3] = static_cast<tByte>(v);
}

// The node's bytes as a decimal number: leading blanks and a sign accepted, stops at the first
// non-digit, never reads past the node.
tUInt32 DecimalValue(const MsgNode* node) {
  const tByte* p = node->data();
  if (!p) return 0;
  // A leaf need not end in a zero byte, so the text is copied into a terminated string before
  // sscanf sees it.
  std::string text(reinterpret_cast<const char*>(p),
                   strnlen(reinterpret_cast<const char*>(p), node->size()));
  long long v = 0;
  // Text without a leading number yields 0, so a caller cannot tell it from a real zero.
  if (sscanf(text.c_str(), "%lld", &v) != 1) return 0;
  // The cast keeps the low 32 bits, so "-1" comes back as 4294967295.
  return static_cast<tUInt32>(v);
}

// A missing node is an error and leaves *out untouched; a node without bytes counts as 0.
tFWXStatus ScanUint32(MsgNode* node, tUInt32* out) {
  if (!node) return eOS_Error;
  *out = DecimalValue(node);
  return eOS_Ok;
}

// Copies the raw bytes and adds no terminator. The length is set before the limit is checked, so a
// caller that offers 32 bytes for a 40-byte field gets eOS_FieldTooBigError, no data, and 40 in
// *len. With a missing node *len is not written.
tFWXStatus ScanBytes(MsgNode* node, tUInt32 max, char* out, tUInt32* len) {
  if (!node) return eOS_Error;
  *len = node->size();
  if (node->size() > max) return eOS_FieldTooBigError;
  // NormalMsgNode can carry a size without any bytes, when it was built from a null pointer. Only
  // an empty field may lack data.
  if (!node->data()) return node->size() == 0 ? eOS_Ok : eOS_InvalidFieldSizeError;
  memcpy(out, node->data(), node->size());
  return eOS_Ok;
}

}  // namespace

MsgNode::MsgNode(AppPacket::tAppPacketFieldType field, bool has_count, tUInt32 count)
    : _has_count(has_count), _sub_node_nb(count), _field_type(field), _next(nullptr) {}

// Valid only for a node built with a count. The number is the one given at construction; linking
// children does not change it.
tUInt32 MsgNode::sub_node_nb() const {
  if (!_has_count) ProgrammingError("sub_node_nb");
  return _sub_node_nb;
}

// Unlike the operations below, this default succeeds with no text.
tFWXStatus MsgNode::get_http_query_string(tByte*, tUInt32, tUInt32* len) {
  *len = 0;
  return eOS_Ok;
}

// A node kind has to override those of the following operations that are called on it; reaching a
// base version ends the process. The two search functions use only field_type, node_type and next,
// so they can walk a list of mixed kinds without coming here.
tUInt32 MsgNode::size() const { ProgrammingError("size"); }
tByte* MsgNode::data() const { ProgrammingError("data"); }
MsgNode* MsgNode::begin_sub_node() { ProgrammingError("begin_sub_node"); }
MsgNode* MsgNode::end_sub_node() { ProgrammingError("end_sub_node"); }
MsgNode* MsgNode::get_container_node(AppPacket::tAppPacketFieldType) {
  ProgrammingError("get_container_node");
}
tFWXStatus MsgNode::scan_uint32(AppPacket::tAppPacketFieldType, tUInt32*) {
  ProgrammingError("scan_uint32");
}
tFWXStatus MsgNode::scan_byte_stream(AppPacket::tAppPacketFieldType, tUInt32, char*, tUInt32*) {
  ProgrammingError("scan_byte_stream");
}
tFWXStatus MsgNode::scan_seq_uint32(AppPacket::tAppPacketFieldType, tUInt32, tUInt32*) {
  ProgrammingError("scan_seq_uint32");
}
tFWXStatus MsgNode::scan_seq_byte_stream(AppPacket::tAppPacketFieldType, tUInt32, tUInt32, char*,
                                         tUInt32*) {
  ProgrammingError("scan_seq_byte_stream");
}

// Links the node directly behind this one and in front of the old successor, so the list behind it
// is kept. Appending twice to the same node therefore leaves the second one first.
void MsgNode::append_node(MsgNode* node) {
  node->set_next(next());
  set_next(node);
}

// Leaves the bracket open; each to_string adds its own fields and closes it.
std::string MsgNode::address_text() const {
  std::ostringstream out;
  out << "[@=0x" << std::hex << reinterpret_cast<uintptr_t>(this) << std::dec;
  return out.str();
}

std::string MsgNode::to_string() { return address_text() + " T=GENERIC F=N/A S=N/A D=N/A]"; }

// Looks at from itself but not at to, and gives nullptr when nothing matches or from is null. It
// follows next only and never descends into a container, so a child is found only by searching its
// container.
MsgNode* MsgNode::search_node(MsgNode* from, MsgNode* to, AppPacket::tAppPacketFieldType field) {
  for (MsgNode* n = from; n && n != to; n = n->next()) {
    if (n->field_type() == field) return n;
    // An end marker stops the walk even if it is not the node passed as to, which keeps a search
    // inside its own list.
    if (n->node_type() == eMNT_End) break;
  }
  return nullptr;
}

// index counts from zero among the nodes of this field only. In a list A, B, A, asking for A with
// index 1 skips the first A, ignores B and returns the second; index 2 gives nullptr.
MsgNode* MsgNode::search_node_by_index(MsgNode* from, MsgNode* to,
                                       AppPacket::tAppPacketFieldType field, tUInt32 index) {
  tUInt32 rank = 0;
  for (MsgNode* n = from; n && n != to; n = n->next()) {
    // The rank goes up only when the field matches, because && skips the increment otherwise.
    if (n->field_type() == field && rank++ == index) return n;
    if (n->node_type() == eMNT_End) break;
  }
  return nullptr;
}

std::string BeginMsgNode::to_string() { return address_text() + " T=BeginNode F=N/A S=N/A D=N/A]"; }
std::string EndMsgNode::to_string() { return address_text() + " T=EndNode F=N/A S=N/A D=N/A]"; }

// With copy set the node owns a private copy. Without it the node only points at the caller's
// bytes, which must then outlive the node. A null source or a size of zero leaves _data null while
// _size keeps the value passed in.
NormalMsgNode::NormalMsgNode(AppPacket::tAppPacketFieldType field, const tByte* data, tUInt32 size,
                             bool copy)
    : MsgNode(field, false, 0), _data(nullptr), _size(size), _owns(copy) {
  if (!copy) {
    _data = const_cast<tByte*>(data);
  } else if (size > 0 && data) {
    _data = new tByte[size];
    memcpy(_data, data, size);
  }
}

NormalMsgNode::~NormalMsgNode() {
  // Borrowed bytes belong to someone else and are neither wiped nor freed here.
  if (_owns && _data) {
    memset(_data, 0, _size);
    delete[] _data;
  }
}

std::string NormalMsgNode::to_string() {
  std::string text = address_text() + " T=" + std::to_string(node_type()) +
                     " F=" + std::to_string(field_type()) + " S=" + std::to_string(_size) + " D=";
  if (!_data) return text + "NULL]";
  // Two digits per byte and one spare character that pop_back removes again: 3 bytes need 7
  // characters, of which 6 are kept.
  std::string hex(2 * static_cast<size_t>(_size) + 1, '\0');
  Bin2Ascii(_data, static_cast<int>(_size), hex.data(), 1);
  hex.pop_back();
  return text + hex + "]";
}

// The two markers are members of the container, so even an empty one has a valid begin and end to
// search between or to append to.
ContainerMsgNode::ContainerMsgNode(AppPacket::tAppPacketFieldType field, tUInt32 count)
    : MsgNode(field, true, count) {
  _inner_begin.set_next(&_inner_end);
}

// Deletes just the nodes between the markers, so children must come from new. The successor is
// read before the delete because the node is gone afterwards.
ContainerMsgNode::~ContainerMsgNode() {
  MsgNode* n = _inner_begin.next();
  while (n != &_inner_end) {
    MsgNode* following = n->next();
    delete n;
    n = following;
  }
}

MsgNode* ContainerMsgNode::get_container_node(AppPacket::tAppPacketFieldType field) {
  return search_node(&_inner_begin, &_inner_end, field);
}

tFWXStatus ContainerMsgNode::scan_uint32(AppPacket::tAppPacketFieldType field, tUInt32* out) {
  return ScanUint32(search_node(&_inner_begin, &_inner_end, field), out);
}

tFWXStatus ContainerMsgNode::scan_byte_stream(AppPacket::tAppPacketFieldType field, tUInt32 max,
                                              char* out, tUInt32* len) {
  return ScanBytes(search_node(&_inner_begin, &_inner_end, field), max, out, len);
}

tFWXStatus ContainerMsgNode::scan_seq_uint32(AppPacket::tAppPacketFieldType field, tUInt32 index,
                                             tUInt32* out) {
  return ScanUint32(search_node_by_index(&_inner_begin, &_inner_end, field, index), out);
}

tFWXStatus ContainerMsgNode::scan_seq_byte_stream(AppPacket::tAppPacketFieldType field,
                                                  tUInt32 index, tUInt32 max, char* out,
                                                  tUInt32* len) {
  return ScanBytes(search_node_by_index(&_inner_begin, &_inner_end, field, index), max, out, len);
}

std::string ContainerMsgNode::to_string() {
  std::ostringstream out;
  out << address_text() << " T=" << node_type() << " F=" << field_type() << " S=N/A  SNB=0x"
      << std::hex << reinterpret_cast<uintptr_t>(&_inner_begin) << ", SNE=0x"
      << reinterpret_cast<uintptr_t>(&_inner_end) << "]";
  return out.str();
}

RequestMsgNode::RequestMsgNode(AppPacket::tAppPacketFieldType field,
                               AppPacket::tAppPacketRequestHeader header, const std::string& value)
    : MsgNode(field, false, 0), _header(http_header[header]), _value(value) {
  assert(header < kHttpHeaderCount);
  // These rows form a request line, which ends in the protocol version; the value of any other row
  // stays as given.
  if (header == 1 || header == 2 || header == 5) _value += " HTTP/1.1";
}

tFWXStatus RequestMsgNode::get_http_query_string(tByte* dst, tUInt32 room, tUInt32* len) {
  std::string text = _header + _value + _line_end;
  *len = 0;
  // A line is written whole or not at all, so a failed call leaves no partial line behind. An
  // exact fit is accepted, since no terminator is added.
  if (text.size() > room) return eOS_InsufficientBufferError;
  memcpy(dst, text.data(), text.size());
  *len = static_cast<tUInt32>(text.size());
  return eOS_Ok;
}

std::string RequestMsgNode::to_string() {
  return address_text() + " T=" + std::to_string(node_type()) +
         " F=" + std::to_string(field_type()) + " L=" + _header + _value + "]";
}

// Here the line end comes first. Behind a line that already closed with its own, it forms the
// empty line that ends an HTTP header, and the value follows as the body. The header text is not
// part of the output.
tFWXStatus RequestEndMsgNode::get_http_query_string(tByte* dst, tUInt32 room, tUInt32* len) {
  std::string text = _line_end + _value;
  *len = 0;
  if (text.size() > room) return eOS_InsufficientBufferError;
  memcpy(dst, text.data(), text.size());
  *len = static_cast<tUInt32>(text.size());
  return eOS_Ok;
}

// The finished list is begin, nonce, end. _last points at the nonce, so the first appended node
// lands between it and the end marker.
AppPacket::AppPacket() : _begin(nullptr), _end(new EndMsgNode), _last(nullptr) {
  _begin = new BeginMsgNode;
  tByte nonce[16];
  for (tByte& b : nonce) b = static_cast<tByte>(myrandom(256));
  MsgNode* nonce_node = new NormalMsgNode(eAPFT_Msg_Nonce, nonce, sizeof(nonce), true);
  _begin->set_next(_end);
  _begin->append_node(nonce_node);
  _last = nonce_node;
}

AppPacket::~AppPacket() {
  MsgNode* n = _begin;
  while (n != _end) {
    MsgNode* following = n->next();
    delete n;
    n = following;
  }
  // The loop stops at the end marker without deleting it.
  delete _end;
}

void AppPacket::set_file_log(FileLog* log) {
  _filelog = log;
  MsgNode::_filelog = log;
}

MsgNode* AppPacket::begin_node() const { return _begin; }
MsgNode* AppPacket::end_node() const { return _end; }

// Takes ownership of the node and makes it the place where the next one is linked.
MsgNode* AppPacket::link_last(MsgNode* node) {
  _last->append_node(node);
  _last = node;
  return node;
}

// dump writes the lines in the order of these calls, so the request line has to be added first and
// the call with last set has to close the header.
tFWXStatus AppPacket::combine(tAppPacketRequestHeader header, std::string value, bool last) {
  if (last) {
    link_last(new RequestEndMsgNode(eAPFT_Http_Line, header, value));
  } else {
    link_last(new RequestMsgNode(eAPFT_Http_Line, header, value));
  }
  return eOS_Ok;
}

tFWXStatus AppPacket::get_http_header_string(tAppPacketRequestHeader header, std::string& out) {
  assert(header < kHttpHeaderCount);
  out = http_header[header];
  return eOS_Ok;
}

// The text must equal a table row exactly. 29 is the answer for text that matches none of the rows
// 0 to 28.
AppPacket::tAppPacketRequestHeader AppPacket::get_http_header_type(const std::string& text) {
  for (tUInt32 row = 0; row <= 28; ++row) {
    if (text == http_header[row]) return row;
  }
  return 29;
}

tFWXStatus AppPacket::append_uint32(tAppPacketFieldType field, tUInt32 value) {
  tByte bytes[4];
  PutBigEndian(bytes, value);
  // The bytes are in a local array, so the node must take a copy.
  link_last(new NormalMsgNode(field, bytes, 4, true));
  return eOS_Ok;
}

tFWXStatus AppPacket::append_byte_stream(tAppPacketFieldType field, const tByte* data,
                                         tUInt32 len) {
  link_last(new NormalMsgNode(field, data, len, true));
  return eOS_Ok;
}

// Links a child behind after and returns it, so passing each result to the next call keeps the
// children in order. The first call needs the container's begin_sub_node.
MsgNode* AppPacket::sub_node_append_uint32(MsgNode* after, tAppPacketFieldType field,
                                           tUInt32 value) {
  tByte bytes[4];
  PutBigEndian(bytes, value);
  MsgNode* node = new NormalMsgNode(field, bytes, 4, true);
  after->append_node(node);
  return node;
}

MsgNode* AppPacket::sub_node_append_byte_stream(MsgNode* after, tAppPacketFieldType field,
                                                const tByte* data, tUInt32 len) {
  MsgNode* node = new NormalMsgNode(field, data, len, true);
  after->append_node(node);
  return node;
}

tFWXStatus AppPacket::add_msg_counter(tUInt32 counter) {
  tByte bytes[4];
  PutBigEndian(bytes, counter);
  MsgNode* node = new NormalMsgNode(eAPFT_Msg_Counter, bytes, 4, true);
  MsgNode* nonce = MsgNode::search_node(_begin->next(), _end, eAPFT_Msg_Nonce);
  // Linked beside the nonce; the last appended node stays where it was.
  (nonce ? nonce : static_cast<MsgNode*>(_begin))->append_node(node);
  return eOS_Ok;
}

// The container starts with a count of 0, and the sub_node_append calls do not raise it. The
// packet owns the result, so the caller must not delete it.
ContainerMsgNode* AppPacket::append_list_object(tAppPacketFieldType field) {
  ContainerMsgNode* node = new ContainerMsgNode(field, 0);
  link_last(node);
  return node;
}

MsgNode* AppPacket::get_node(tAppPacketFieldType field) {
  return MsgNode::search_node(_begin->next(), _end, field);
}

// *len is nonzero only after complete success. On failure the buffer may already hold the first
// lines, which must not be used.
tFWXStatus AppPacket::dump(tByte* buf, tUInt32 max, tUInt32* len) {
  *len = 0;
  assert(max > 0);
  tUInt32 remaining = max, written = 0;
  tFWXStatus status = recursive_dump(_begin, _end, buf, &remaining, &written, 0xFFFFFFFF);
  if (status == eOS_Ok) *len = written;
  return status;
}

tFWXStatus AppPacket::recursive_dump(MsgNode* begin, MsgNode* end, tByte* buf, tUInt32* remaining,
                                     tUInt32* written, tUInt32) {
  assert(*remaining > 0);
  assert(begin->node_type() == MsgNode::eMNT_Begin);
  assert(end->node_type() == MsgNode::eMNT_End);
  for (MsgNode* n = begin->next(); n != end; n = n->next()) {
    tUInt32 type = n->node_type();
    // The nonce, the counter and other data fields stay in the list and never reach the text.
    if (type == MsgNode::eMNT_Normal || type == MsgNode::eMNT_Container) continue;
    assert(type == MsgNode::eMNT_Request || type == MsgNode::eMNT_RequestEnd);
    if (MsgNode::_filelog) {
      std::ostringstream line;
      line << "AppPacket::recursive_dump: Level  " << static_cast<const void*>(n) << " with type "
           << type << ".";
      MsgNode::_filelog->AppendDebug(line.str());
    }
    tUInt32 len = 0;
    // Each line gets only the room that is left. With 60 bytes and lines of 30 and 20, remaining
    // goes 60, 30, 10 and written 0, 30, 50; another line of 15 would fail.
    tFWXStatus status = n->get_http_query_string(buf + *written, *remaining, &len);
    if (status != eOS_Ok) return status;
    *remaining -= len;
    *written += len;
  }
  return eOS_Ok;
}

// Reads the first top-level node of this type. A field inside a container has to be read through
// the container's own scan call.
tFWXStatus AppPacket::scan_uint32(tAppPacketFieldType field, tUInt32* out) {
  return ScanUint32(MsgNode::search_node(_begin, _end, field), out);
}

tFWXStatus AppPacket::scan_byte_stream(tAppPacketFieldType field, tUInt32 max, char* out,
                                       tUInt32* len) {
  return ScanBytes(MsgNode::search_node(_begin, _end, field), max, out, len);
}

// For fields that occur more than once; an index past the last occurrence gives eOS_Error, which
// lets a caller loop until it fails.
tFWXStatus AppPacket::scan_seq_uint32(tAppPacketFieldType field, tUInt32 index, tUInt32* out) {
  return ScanUint32(MsgNode::search_node_by_index(_begin, _end, field, index), out);
}

tFWXStatus AppPacket::scan_seq_byte_stream(tAppPacketFieldType field, tUInt32 index, tUInt32 max,
                                           char* out, tUInt32* len) {
  return ScanBytes(MsgNode::search_node_by_index(_begin, _end, field, index), max, out, len);
}
