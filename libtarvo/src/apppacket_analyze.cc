// Analysis of a server answer into typed fields, and the XML tag lookup.
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filelog.h"
#include "priv/apppacket.h"
#include "strtables.h"
#include "xmlpaser.h"

namespace {

// Row of the tag table for the document's root element, which gets no node of its own.
constexpr tUInt32 kRootRow = 45;
// Row of the element whose content is kept as one text instead of being split into nodes.
constexpr tUInt32 kDescriptionRow = 16;

// Searches [from, end) only and needs no terminator. The pattern has to fit completely before end.
char* Find(char* from, const char* end, const char* pattern) {
  size_t n = strlen(pattern);
  // The order matters: if from were past end, the difference cast to size_t would become huge and
  // pass the length test.
  if (from >= end || static_cast<size_t>(end - from) < n) return nullptr;
  return static_cast<char*>(memmem(from, static_cast<size_t>(end - from), pattern, n));
}

// The decimal value that follows `name` in the header [text, header_end); absent when the
// header has no such line.
bool HeaderNumber(char* text, char* header_end, const char* name, tUInt64* value) {
  char* at = Find(text, header_end, name);
  if (!at) return false;
  char* p = at + strlen(name);
  while (p < header_end && *p == ' ') ++p;
  // Reading stops once the value reaches 32 bits, so a long run of digits cannot overflow: eleven
  // nines stop after ten digits at 9999999999. A line without digits gives 0 and still counts as
  // present.
  tUInt64 v = 0;
  while (p < header_end && *p >= '0' && *p <= '9' && v < 0xFFFFFFFFull) v = v * 10 + (*p++ - '0');
  *value = v;
  return true;
}

// A length announced by the server, never reaching past the message.
tUInt32 Bounded(tUInt64 announced, const char* from, const char* message_end) {
  // from must not lie behind message_end. With 1200 bytes left, an announced 5000 becomes 1200 and
  // an announced 800 stays 800.
  tUInt64 room = static_cast<tUInt64>(message_end - from);
  return static_cast<tUInt32>(announced < room ? announced : room);
}

// Stored as decimal text because scan_uint32 reads decimal text. The terminator is counted, so
// 1500 gives a leaf of 5 bytes, copied since the string is local.
NormalMsgNode* DecimalLeaf(AppPacket::tAppPacketFieldType field, tUInt64 value) {
  std::string text = std::to_string(value);
  return new NormalMsgNode(field, reinterpret_cast<const tByte*>(text.c_str()),
                           static_cast<tUInt32>(text.size() + 1), true);
}

// Keeps the insertion point: each leaf goes behind the previous one and becomes the new point, so
// the list follows the order of insertion.
class Inserter {
 public:
  Inserter(AppPacket* pkt, MsgNode* at) : _pkt(pkt), _at(at) {}
  void leaf(MsgNode* node) {
    _at->append_node(node);
    _at = node;
    _pkt->store_node(node);
  }
  // Returned by reference so that MapXml can move the point into a container and back out.
  MsgNode*& at() { return _at; }

 private:
  AppPacket* _pkt;
  MsgNode* _at;
};

// Maps the reader's nodes onto leaves and containers (nested as in the document).
tFWXStatus MapXml(AppPacket* pkt, XMLPASER& reader, Inserter& out) {
  // Children still expected in the current container; 0 at the top level.
  tUInt32 remaining = 0;
  // Open containers, each with the number of siblings that still follow it in its parent.
  std::vector<std::pair<MsgNode*, tUInt32>> stack;
  // Counts one finished child. After the last one the point returns to the container, so the next
  // sibling is linked behind it; a container that was itself a last child closes its parent too.
  // Take A with children x and B, and B with child y: opening B saves 0, so y closes both and the
  // next node follows A.
  auto count_child = [&] {
    if (remaining == 0 || --remaining > 0) return;
    while (!stack.empty()) {
      auto [container, saved] = stack.back();
      stack.pop_back();
      out.at() = container;
      if (saved > 0) {
        remaining = saved;
        return;
      }
    }
  };
  for (;;) {
    char* name = nullptr;
    char* data = nullptr;
    // The last node still has to be mapped, so the flag is only tested at the end of the loop.
    bool last = reader.get_xml_node_all(&name, &data) == kXmlLastNode;
    if (!name) return static_cast<tFWXStatus>(12018);
    tUInt32 row = AppPacket::get_xml_tag(name);
    // One unknown or refused tag fails the whole document; analyze then drops the packet with the
    // nodes linked so far.
    if (row >= kXmlTagCount || row == 0 || row == 35 || row == 36 || row == 46) {
      if (AppPacket::_filelog)
        AppPacket::_filelog->AppendError(
            "AppPacket::recursive_analyze: xml tag not find, pls check!!!");
      return static_cast<tFWXStatus>(12018);
    }
    if (row == kRootRow) {
      // The root yields no node.
    } else if (row == kDescriptionRow) {
      unsigned size = 0, skip = 0;
      // The size is needed first to allocate the text, and its leaf goes in front of the text's
      // leaf.
      reader.get_current_node_sub_nodes_total_size(&size);
      out.leaf(DecimalLeaf(AppPacket::eAPFT_File_Set_Desc_Size, size));
      std::vector<char> text(size);
      int written = 0;
      reader.get_current_node_sub_nodes_data(text.data(), static_cast<int>(size), &written);
      out.leaf(new NormalMsgNode(AppPacket::eAPFT_File_Set_Desc,
                                 reinterpret_cast<const tByte*>(text.data()),
                                 static_cast<tUInt32>(written), true));
      // The nested nodes are already part of the text, so the reader steps over them; this may
      // bring it to the last node. The whole element counts as one child.
      reader.get_current_node_recursion_sub_nodes_count(&skip);
      if (skip > 0) last = reader.increase_current_index(skip) == kXmlLastNode;
      count_child();
    } else if (row >= 37) {
      unsigned children = 0;
      reader.get_current_node_sub_nodes_count(&children);
      auto* container = new ContainerMsgNode(xml_tag2_field_type[row], children);
      out.at()->append_node(container);
      pkt->store_node(container);
      if (children > 0) {
        // The container is itself a child of its parent, so it is taken off the parent's number
        // here; count_child does not count it again.
        stack.emplace_back(container, remaining > 0 ? remaining - 1 : 0);
        remaining = children;
        out.at() = container->begin_sub_node();
      } else {
        // Without children there is nothing to enter, so siblings go straight behind the
        // container.
        out.at() = container;
        count_child();
      }
    } else {
      // Borrows the reader's text without a copy, so that text must stay valid as long as the
      // packet. The size leaves out the terminator.
      out.leaf(new NormalMsgNode(xml_tag2_field_type[row], reinterpret_cast<tByte*>(data),
                                 static_cast<tUInt32>(strlen(data)), false));
      count_child();
    }
    if (last) return eOS_Ok;
  }
}

}  // namespace

// Accepts either spelling of a tag and returns its row, which also indexes xml_tag2_field_type. An
// unknown tag gives kXmlTagCount.
AppPacket::tAppPacketFieldType AppPacket::get_xml_tag(const std::string& tag) {
  for (tUInt32 row = 0; row < kXmlTagCount; ++row) {
    if (tag == xml_tag[row] || tag == xml_tag_L[row]) return row;
  }
  return kXmlTagCount;
}

// The caller owns the returned packet and must keep msg alive with it, because leaves point into
// msg. A packet comes back for eOS_Ok and for 12000 to 12005; any other status gives nullptr.
// *location is the offset of the last landmark found in the message.
AppPacket* AppPacket::analyze(tByte* msg, tUInt32 len, tAppPacketScanMode mode, tFWXStatus* status,
                              tUInt32* location, bool pipelined, bool first_response) {
  *location = 0;
  auto pkt = std::make_unique<AppPacket>();
  *status = recursive_analyze(pkt.get(), msg, len, mode, location, pkt->_begin, pkt->_end, 0,
                              pipelined, first_response);
  if (*status == eOS_Ok || (*status >= 12000 && *status <= 12005)) return pkt.release();
  return nullptr;
}

tFWXStatus AppPacket::recursive_analyze(AppPacket* pkt, tByte* msg, tUInt32 len, tAppPacketScanMode,
                                        tUInt32* location, MsgNode* insert_after, MsgNode*, tUInt32,
                                        bool pipelined, bool first_response) {
  Inserter out(pkt, insert_after);
  // After the first pipelined response the input is not parsed: the whole buffer becomes one data
  // leaf.
  if (pipelined && !first_response) {
    out.leaf(new NormalMsgNode(eAPFT_Packet_Data, msg, len, false));
    return eOS_Ok;
  }
  char* text = reinterpret_cast<char*>(msg);
  char* message_end = text + len;
  char* stop = text + strnlen(text, len);  // searches end at the first zero byte
  // The first blank ends the protocol version: in "HTTP/1.1 206 Partial Content" it is at offset 8
  // and the code read behind it is 206.
  char* blank = static_cast<char*>(memchr(text, ' ', static_cast<size_t>(stop - text)));
  if (!blank) return static_cast<tFWXStatus>(12008);
  *location = static_cast<tUInt32>(blank - text);
  char* p = blank;
  while (p < stop && *p == ' ') ++p;
  tUInt32 code = 0;
  while (p < stop && *p >= '0' && *p <= '9' && code < 100000) code = code * 10 + (*p++ - '0');
  if (code == 0) return static_cast<tFWXStatus>(12008);
  // 204, 404 and 408 are answered by the status alone. The codes that break out have a body or
  // header lines to be read below.
  switch (code) {
    case 204:
      return eOS_ServerNoSoftware;
    case 404:
      return eOS_ServerNotRegistered;
    case 408:
      return eOS_ServerTimeOut;
    case 200:
    case 206:
    case 400:
    case 500:
    case 503:
      break;
    default:
      return eOS_Unknown;
  }
  char* header_end = Find(text, stop, "\r\n\r\n");
  // A proxy's answer to CONNECT has no document, so it is accepted before a complete header is
  // required.
  if (code == 200 && Find(blank, stop, "200 Connection established")) {
    if (_filelog)
      _filelog->AppendDebug(std::string("-----------AppPacket::recursive_analyz response str =") +
                            std::string(blank, stop) +
                            ", establish =" + "200 Connection established");
    return eOS_Ok;
  }
  if (!header_end) return static_cast<tFWXStatus>(12014);
  *location = static_cast<tUInt32>(header_end - text);
  tUInt64 announced = 0;
  bool has_length = HeaderNumber(text, header_end, http_header[17], &announced);

  if (code == 206) {
    // Outside pipelined mode the message is passed on whole, header included.
    if (!pipelined || !first_response) {
      out.leaf(new NormalMsgNode(eAPFT_Packet_Data, msg, len, false));
      return eOS_Ok;
    }
    // Both headers are looked for in the header only: a body may hold anything.
    char* md5 = Find(text, header_end, http_header[28]);
    if (!md5) return static_cast<tFWXStatus>(12009);
    if (!has_length) return static_cast<tFWXStatus>(12010);
    char* value = md5 + strlen(http_header[28]);
    // The limit reaches two bytes past header_end, so the line end is found even when the checksum
    // is the last header line. It is then overwritten in msg itself, which terminates the value in
    // place.
    char* line_end = Find(value, header_end + 2, "\r\n");
    *line_end = '\0';
    out.leaf(new NormalMsgNode(eAPFT_Chunk_Checksum, reinterpret_cast<tByte*>(value),
                               static_cast<tUInt32>(line_end - value), false));
    // Skips the four bytes of the empty line; the body may be empty.
    char* body = header_end + 4;
    out.leaf(new NormalMsgNode(eAPFT_Packet_Data, reinterpret_cast<tByte*>(body),
                               static_cast<tUInt32>(message_end - body), false));
    return eOS_Ok;
  }

  if (code != 200) {
    char* html = Find(header_end, stop, "<HTML>");
    if (!html) return static_cast<tFWXStatus>(12012);
    // The page never reaches past the message, whatever the server announced.
    tUInt32 size = has_length ? Bounded(announced, html, message_end)
                              : static_cast<tUInt32>(message_end - html);
    out.leaf(DecimalLeaf(eAPFT_Server_Error_msg_size, size));
    out.leaf(
        new NormalMsgNode(eAPFT_Server_Error_msg, reinterpret_cast<tByte*>(html), size, false));
    // Only 503 is left for the last case.
    return code == 400   ? eOS_ServerBadRequest
           : code == 500 ? eOS_ServerInternalError
                         : eOS_ServerMiddlewareError;
  }

  char* xml = Find(header_end, stop, "<?xml version=");
  if (!xml) return static_cast<tFWXStatus>(12020);
  *location = static_cast<tUInt32>(xml - text);
  // Parsing is held to the message even if the announced length is larger.
  tUInt32 size =
      has_length ? Bounded(announced, xml, message_end) : static_cast<tUInt32>(message_end - xml);
  XMLPASER reader(_filelog);
  tFWXStatus parsed = reader.parse_xml_buffer(xml, static_cast<int>(size));
  if (parsed != eOS_Ok) return parsed;
  return MapXml(pkt, reader, out);
}
