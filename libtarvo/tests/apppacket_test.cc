/*
 * Checks how AppPacket builds requests and stores fields. combine() adds the parts of a message
 * and dump() writes them out as the bytes to send, while the append and scan methods work on local
 * fields that stay out of the dump. Both kinds live in one chain of nodes between a begin and an
 * end node, and a container holds a chain of its own. The header and tag numbers are written as
 * plain numbers, so renumbering them breaks these tests on purpose.
 */
#include "priv/apppacket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {
std::string Dump(AppPacket& p, tUInt32 max = 512000) {
  std::vector<tByte> buf(max);
  // Starts with a value that no test expects, so a dump that forgets to set the length is noticed.
  tUInt32 len = 12345;
  EXPECT_EQ(p.dump(buf.data(), max, &len), eOS_Ok);
  return std::string(reinterpret_cast<char*>(buf.data()), len);
}
}  // namespace

// A new packet already holds a 16-byte nonce, but as a local field it adds nothing to the dump.
TEST(AppPacket, FreshMessageDumpsNothing) {
  AppPacket p;
  EXPECT_EQ(Dump(p), "");
  MsgNode* nonce = p.get_node(AppPacket::eAPFT_Msg_Nonce);
  ASSERT_NE(nonce, nullptr);
  EXPECT_EQ(nonce->size(), 16u);
  EXPECT_EQ(p.get_node(0), nullptr);  // never the begin node
  EXPECT_EQ(MsgNode::search_node(p.begin_node(), p.end_node(), 0), p.begin_node());
}

TEST(AppPacket, BuildsRequestsByteExact) {
  // One call of combine(). The number picks the request line or header, and last puts the blank
  // line in front of the value. With last set no header name is written: number 9 with "agent"
  // gives just a line break and "agent".
  struct Line {
    tUInt32 header;
    const char* value;
    bool last;
  };
  const struct {
    std::vector<Line> lines;
    const char* text;
  } cases[] = {
      {{{2, "/notify.php", false},
        {18, "application/x-www-form-urlencoded", false},
        {0, "a=1&b=2", true}},
       "POST /notify.php HTTP/1.1\r\nContent-Type: "
       "application/x-www-form-urlencoded\r\n\r\na=1&b=2"},
      {{{1, "/check.php?x=1", false},
        {20, "master", false},
        {10, "no-cache", false},
        {13, "gzip", false},
        {0, "", true}},
       "GET /check.php?x=1 HTTP/1.1\r\nHOST: master\r\nCache-ontrol: no-cache\r\n"
       "Accept-Encodgin: gzip\r\n\r\n"},
      {{{5, "host:443", false}, {0, "", true}}, "CONNECT host:443 HTTP/1.1\r\n\r\n"},
      {{{3, "/x", false}}, "HEAD /x\r\n"},
      {{{9, "agent", true}}, "\r\nagent"},
  };
  for (const auto& c : cases) {
    AppPacket p;
    for (const Line& l : c.lines) EXPECT_EQ(p.combine(l.header, l.value, l.last), eOS_Ok);
    p.append_uint32(AppPacket::eAPFT_File_Id, 7);  // local leaves are not sent
    p.add_msg_counter(3);
    EXPECT_EQ(Dump(p), c.text);
  }
}

TEST(AppPacket, DumpNeverWritesPastItsBuffer) {
  AppPacket p;
  p.combine(1, std::string(100, 'p'), false);
  p.combine(0, "", true);
  // The 8 extra bytes behind the 64 that dump() is told about keep their 0xEE unless it writes too
  // far.
  std::vector<tByte> buf(64 + 8, 0xEE);
  tUInt32 len = 99;
  EXPECT_EQ(p.dump(buf.data(), 64, &len), eOS_InsufficientBufferError);
  EXPECT_EQ(len, 0u);
  for (size_t i = 64; i < buf.size(); ++i) EXPECT_EQ(buf[i], 0xEE);
  EXPECT_EQ(Dump(p, 117).size(), 117u);  // exactly fits
}

TEST(AppPacket, HeaderLookups) {
  EXPECT_EQ(AppPacket::get_http_header_type("HOST: "), 20u);
  EXPECT_EQ(AppPacket::get_http_header_type("Proxy-Connection: "), 29u);
  // An unknown name gives 29, the same number as Proxy-Connection, so 29 alone does not tell the
  // two apart.
  EXPECT_EQ(AppPacket::get_http_header_type("Nope: "), 29u);
  std::string text;
  AppPacket::get_http_header_string(25, text);
  EXPECT_EQ(text, "Range: ");
  EXPECT_EQ(AppPacket::get_xml_tag("FILESET"), 39u);
  EXPECT_EQ(AppPacket::get_xml_tag("fileset"), 39u);
  EXPECT_EQ(AppPacket::get_xml_tag("File_Id"), 47u);
}

TEST(AppPacket, LocalLeavesAndContainers) {
  AppPacket p;
  const tByte bytes[] = {1, 2, 3};
  p.append_byte_stream(AppPacket::eAPFT_File_Name, bytes, 3);
  ContainerMsgNode* list = p.append_list_object(AppPacket::eAPFT_File_List);
  // The new node goes in behind the node passed, so starting from the begin node puts it first.
  // Passing the returned node on then adds the 9 after it, at index 1.
  MsgNode* a =
      p.sub_node_append_uint32(list->begin_sub_node(), AppPacket::eAPFT_File_Id, 0x01020304);
  p.sub_node_append_uint32(a, AppPacket::eAPFT_File_Id, 9);
  // Appending this way links the nodes but leaves the container's count at 0, so the walk has to
  // run from begin to end and not by the count.
  EXPECT_EQ(list->sub_node_nb(), 0u);
  MsgNode* second = MsgNode::search_node_by_index(list->begin_sub_node(), list->end_sub_node(),
                                                  AppPacket::eAPFT_File_Id, 1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->data()[3], 9);
  EXPECT_EQ(a->data()[0], 1);  // big-endian
  EXPECT_EQ(list->get_container_node(AppPacket::eAPFT_File_Id), a);
  EXPECT_NE(a->to_string().find(" D=01020304]"), std::string::npos);
  EXPECT_NE(list->to_string().find(" SNB=0x"), std::string::npos);
  char out[8];
  tUInt32 len = 0;
  EXPECT_EQ(p.scan_byte_stream(AppPacket::eAPFT_File_Name, 3, out, &len), eOS_Ok);
  // When the limit is too small the copy is refused, but len still reports the 3 bytes the caller
  // needs.
  EXPECT_EQ(p.scan_byte_stream(AppPacket::eAPFT_File_Name, 2, out, &len), eOS_FieldTooBigError);
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(p.scan_uint32(AppPacket::eAPFT_File_Id, reinterpret_cast<tUInt32*>(out)), eOS_Error);
}
