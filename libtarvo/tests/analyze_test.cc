/*
 * Feeds complete HTTP answers to AppPacket::analyze and checks the status, whether a packet comes
 * back and which fields it holds. Analysed runs the parser in its constructor and keeps the bytes,
 * the packet and the status together; a test then reads fields through bytes_of or walks the
 * nodes. Xml() wraps a body in a 200 answer whose length is right, so a test can spoil one thing
 * at a time. Some failures return no packet, so fields may be read only where the status comes
 * with one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "priv/apppacket.h"

namespace {

// Analyses a private, zero-ended copy of `text`; the copy lives as long as the result.
struct Analysed {
  // The added zero lies outside the size handed to analyze, so the parser sees the length of the
  // text alone. bytes is declared before pkt and is therefore freed after it.
  Analysed(const std::string& text, bool pipelined = false, bool first = false)
      : bytes(text.begin(), text.end()) {
    bytes.push_back('\0');
    tUInt32 location = 0;
    // Whatever analyze prints is caught and thrown away to keep the test output readable. gtest
    // allows one capture of stdout at a time, so it has to be closed before the next Analysed is
    // built.
    testing::internal::CaptureStdout();
    pkt.reset(AppPacket::analyze(reinterpret_cast<tByte*>(bytes.data()),
                                 static_cast<tUInt32>(text.size()), 2, &status, &location,
                                 pipelined, first));
    testing::internal::GetCapturedStdout();
  }
  std::string bytes_of(AppPacket::tAppPacketFieldType field, tUInt32 index = 0) {
    char out[4096];
    tUInt32 len = 0;
    if (pkt->scan_seq_byte_stream(field, index, sizeof(out), out, &len) != eOS_Ok) return "<none>";
    return std::string(out, len);
  }
  std::vector<char> bytes;
  std::unique_ptr<AppPacket> pkt;
  tFWXStatus status = eOS_Unknown;
};

std::string Xml(const std::string& body) {
  // The length sent covers the XML declaration and its line break as well as the body, so it has
  // to be taken from doc.
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + body;
  return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
         std::to_string(doc.size()) + "\r\n\r\n" + doc;
}

}  // namespace

// Status and packet are checked separately because neither follows from the other: 404 has an
// error status and a packet, while 302 gives status 0 and none. The 12014 row lacks the blank line
// that ends the headers; the rows for 12020 and 12012 have it, but the content behind it is not
// what the status calls for.
TEST(Analyze, StatusLinesWithoutFields) {
  const struct {
    std::string text;
    int status;
    bool packet;
  } cases[] = {
      {"HTTP/1.1 204 No Content\r\n\r\n", 12000, true},
      {"HTTP/1.1 404 Not Found\r\n\r\n", 12002, true},
      {"HTTP/1.1 408 Timeout\r\n\r\n", 12003, true},
      {"HTTP/1.1 302 Found\r\nLocation: x\r\n\r\n", 0, false},
      {"HTTP/1.1 200 Connection established\r\n\r\n", 999, true},
      {"garbage", 12008, false},
      {"HTTP/1.1 abc", 12008, false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n", 12014, false},
      {"HTTP/1.1 200 OK\r\n\r\nno xml", 12020, false},
      {"HTTP/1.1 503 Busy\r\n\r\nno page", 12012, false},
      {"HTTP/1.1 206 Partial\r\nContent-Length: 1\r\n\r\nx", 999, true},
  };
  for (const auto& c : cases) {
    Analysed a(c.text);
    EXPECT_EQ(a.status, c.status) << c.text;
    EXPECT_EQ(a.pkt != nullptr, c.packet) << c.text;
  }
  // A proxy's answer to CONNECT is accepted with HTTP/1.0 too and carries no data node.
  Analysed proxy("HTTP/1.0 200 Connection established\r\n\r\n");
  EXPECT_EQ(proxy.pkt->get_node(AppPacket::eAPFT_Packet_Data), nullptr);
}

TEST(Analyze, ErrorPagesAreBoundedByTheMessage) {
  // "<HTML>" is 6 bytes, and 114 more make the 120 announced in Content-Length.
  std::string page = "<HTML>" + std::string(114, 'e');  // 120 bytes
  Analysed a("HTTP/1.1 503 Unavailable\r\nContent-Length: 120\r\n\r\n" + page);
  EXPECT_EQ(a.status, eOS_ServerMiddlewareError);
  tUInt32 size = 0;
  EXPECT_EQ(a.pkt->scan_uint32(AppPacket::eAPFT_Server_Error_msg_size, &size), eOS_Ok);
  EXPECT_EQ(size, 120u);
  EXPECT_EQ(a.bytes_of(AppPacket::eAPFT_Server_Error_msg), page);
  // A length larger than the message stops at the message's end.
  Analysed lying("HTTP/1.1 500 Oops\r\nContent-Length: 999999\r\n\r\n<HTML>short");
  EXPECT_EQ(lying.status, eOS_ServerInternalError);
  EXPECT_EQ(lying.bytes_of(AppPacket::eAPFT_Server_Error_msg), "<HTML>short");
  // An error page is accepted without a Content-Length as well.
  Analysed bad("HTTP/1.1 400 Bad\r\n\r\n<HTML>x");
  EXPECT_EQ(bad.status, eOS_ServerBadRequest);
}

// Covers the two flags of analyze. Pipelined and first, the headers are parsed and the data field
// holds the body alone. Not pipelined, the data field holds the whole text, headers included.
// Pipelined but not first, the bytes are taken as they are, with no headers expected.
TEST(Analyze, ChunkAnswers) {
  // The explicit length keeps the zero byte in the middle; without it the string would end at
  // "ab". The chunk data must therefore be handled by length.
  std::string body("ab\0cd", 5);
  std::string text =
      "HTTP/1.1 206 Partial Content\r\nContent-MD5: 0123abcd\r\nContent-Length: 5\r\n\r\n" + body;
  Analysed first(text, true, true);
  ASSERT_EQ(first.status, eOS_Ok);
  EXPECT_EQ(first.bytes_of(AppPacket::eAPFT_Chunk_Checksum), "0123abcd");
  EXPECT_EQ(first.bytes_of(AppPacket::eAPFT_Packet_Data), body);
  Analysed whole(text);
  EXPECT_EQ(whole.bytes_of(AppPacket::eAPFT_Packet_Data), text);
  Analysed piece("any bytes at all", true, false);
  EXPECT_EQ(piece.bytes_of(AppPacket::eAPFT_Packet_Data), "any bytes at all");
  // The checksum line stands behind the blank line and so belongs to the body; finding it there
  // must not count as a header.
  Analysed no_md5("HTTP/1.1 206 P\r\nContent-Length: 5\r\n\r\nContent-MD5: x\r\n", true, true);
  EXPECT_EQ(no_md5.status, 12009);
  Analysed no_length("HTTP/1.1 206 P\r\nContent-MD5: x\r\n\r\nbody", true, true);
  EXPECT_EQ(no_length.status, 12010);
}

// Runs the same document with upper-case and lower-case tags and expects the same tree. Elements
// with children become containers, and a lookup covers one level without going down into them.
TEST(Analyze, XmlAnswersBecomeNestedFields) {
  const std::string body =
      "<PEXA><FILE_LIST><FILE><FILE_ID>7</FILE_ID><DOWNLOAD_URL>/a</DOWNLOAD_URL></FILE>"
      "<FILE><FILE_ID>8</FILE_ID><DOWNLOAD_URL>/b</DOWNLOAD_URL></FILE></FILE_LIST>"
      "<SLAVE_LIST><SLAVE>h1</SLAVE><SLAVE>h2</SLAVE></SLAVE_LIST><FW_ID>42</FW_ID></PEXA>";
  for (bool lower : {false, true}) {
    std::string text = body;
    if (lower) {
      for (const char* tag : {"PEXA", "FILE_LIST", "FILE_ID", "DOWNLOAD_URL", "FILE>", "SLAVE_LIST",
                              "SLAVE>", "FW_ID"}) {
        std::string up = tag, low = up;
        for (char& ch : low) ch = static_cast<char>(tolower(ch));
        // The search text has no opening bracket, so "FILE>" changes both the opening and the
        // closing tag. The values in the document contain none of these names and stay as they
        // are.
        for (size_t at = text.find(up); at != std::string::npos; at = text.find(up, at + 1))
          text.replace(at, up.size(), low);
      }
    }
    Analysed a(Xml(text));
    ASSERT_EQ(a.status, eOS_Ok) << lower;
    MsgNode* list = a.pkt->get_node(AppPacket::eAPFT_File_List);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->sub_node_nb(), 2u);
    MsgNode* slaves = a.pkt->get_node(AppPacket::eAPFT_Slave_List);
    ASSERT_NE(slaves, nullptr);
    // The two containers are direct neighbours: the children of the first hang below it and not
    // between them.
    EXPECT_EQ(list->next(), slaves);
    tUInt32 id = 0;
    // The ids lie inside the FILE nodes, so a search from the top of the packet must not find
    // them.
    EXPECT_EQ(a.pkt->scan_uint32(AppPacket::eAPFT_File_Id, &id), eOS_Error);
    // The index counts from 0 among nodes of the same type, so 1 is the second FILE, the one with
    // id 8.
    MsgNode* file1 = MsgNode::search_node_by_index(list->begin_sub_node(), list->end_sub_node(),
                                                   AppPacket::eAPFT_File, 1);
    ASSERT_NE(file1, nullptr);
    EXPECT_EQ(file1->scan_uint32(AppPacket::eAPFT_File_Id, &id), eOS_Ok);
    EXPECT_EQ(id, 8u);
    // The array starts out as zeros and the limit is 7, so the copied text keeps a closing zero.
    char url[8] = {};
    tUInt32 len = 0;
    EXPECT_EQ(file1->scan_byte_stream(AppPacket::eAPFT_File_Download_url, 7, url, &len), eOS_Ok);
    EXPECT_STREQ(url, "/b");
    EXPECT_EQ(slaves->sub_node_nb(), 2u);
    // SLAVE entries are stored under eAPFT_Authorization_Code, so they have to be read back with
    // that type.
    EXPECT_EQ(slaves->scan_seq_byte_stream(AppPacket::eAPFT_Authorization_Code, 1, 7, url, &len),
              eOS_Ok);
    EXPECT_EQ(std::string(url, len), "h2");
    EXPECT_EQ(a.pkt->scan_uint32(AppPacket::eAPFT_Firmware_Id, &id), eOS_Ok);
    EXPECT_EQ(id, 42u);
  }
}

TEST(Analyze, EmptyContainersAndDescriptions) {
  Analysed a(
      Xml("<PEXA><VERSION><SPOP_LIST></SPOP_LIST><TV>2.0</TV></VERSION>"
          "<DESCRIPTION><EN>abc</EN><ES>de</ES></DESCRIPTION><FV>1.0</FV></PEXA>"));
  ASSERT_EQ(a.status, eOS_Ok);
  MsgNode* version = a.pkt->get_node(AppPacket::eAPFT_Version);
  ASSERT_NE(version, nullptr);
  // The empty SPOP_LIST still counts as a node, and TV behind it is still read as its neighbour:
  // two in total.
  EXPECT_EQ(version->sub_node_nb(), 2u);
  char out[8] = {};
  tUInt32 len = 0;
  EXPECT_EQ(version->scan_byte_stream(AppPacket::eAPFT_File_Set_To_Version, 7, out, &len), eOS_Ok);
  EXPECT_EQ(std::string(out, len), "2.0");
  // The size is stored as decimal text with its closing zero. "<EN>abc</EN>" is 12 bytes and
  // "<ES>de</ES>" 11, which gives "23" and three stored bytes. The language tags stay in the
  // description as text and do not become nodes.
  EXPECT_EQ(a.bytes_of(AppPacket::eAPFT_File_Set_Desc_Size), std::string("23\0", 3));
  EXPECT_EQ(a.bytes_of(AppPacket::eAPFT_File_Set_Desc), "<EN>abc</EN><ES>de</ES>");
  EXPECT_EQ(a.bytes_of(AppPacket::eAPFT_File_Set_From_Version), "1.0");
  // A description that is the last element ends the document.
  Analysed last(Xml("<PEXA><DESCRIPTION><EN>x</EN></DESCRIPTION></PEXA>"));
  EXPECT_EQ(last.status, eOS_Ok);
}

// A tag must be all upper or all lower case, without attributes; File_Id in mixed case counts as
// unknown. Text in front of the first element has its own status, 12017.
TEST(Analyze, UnknownTagsAndBadXml) {
  EXPECT_EQ(Analysed(Xml("<PEXA><File_Id>1</File_Id></PEXA>")).status, 12018);
  EXPECT_EQ(Analysed(Xml("<PEXA><FILE x=\"1\"></FILE></PEXA>")).status, 12018);
  EXPECT_EQ(Analysed(Xml("<PEXA><eXML_End_Container/></PEXA>")).status, 12018);
  EXPECT_EQ(Analysed(Xml("text before<PEXA></PEXA>")).status, 12017);
  // Content-Length larger than the message: the document is read up to the message's end.
  std::string text = Xml("<PEXA><FW_ID>5</FW_ID></PEXA>");
  // "Content-Length: " is 16 characters long, and the document has 68 bytes, so exactly two digits
  // are replaced. A longer body would need a different count here.
  text.replace(text.find("Content-Length: ") + 16, 2, "99999");
  Analysed big(text);
  EXPECT_EQ(big.status, eOS_Ok);
}
