// One HTTP message of the update client as a chain of typed nodes: requests are built with
// combine() and dumped to text; answers are analysed into leaf and container fields.
#ifndef LIBTARVO_APPPACKET_H
#define LIBTARVO_APPPACKET_H

#include <string>

#include "fwx_types.h"

class FileLog;
class MsgNode;
class BeginMsgNode;
class EndMsgNode;
class ContainerMsgNode;

// Holds the chain between a begin node and an end node and remembers the last linked node, so
// appending need not walk the chain. Both directions of traffic use the same structure, but
// request lines and answer fields are different node classes.
class AppPacket {
 public:
  // A plain integer and not the enumeration below, so a field number without a name here can still
  // be carried.
  typedef tUInt32 tAppPacketFieldType;
  enum : tUInt32 {
    // Zero is also the field number given to the begin and end nodes, so no real field may use it.
    eAPFT_Unknown = 0,
    eAPFT_Authorization_Code = 10,
    eAPFT_Chunk_Checksum = 17,
    eAPFT_Packet_Data = 18,
    eAPFT_ReleaseInfo_Year = 36,
    eAPFT_ReleaseInfo_Month = 37,
    eAPFT_ReleaseInfo_Day = 38,
    eAPFT_ReleaseInfo_Hour = 39,
    eAPFT_ReleaseInfo_Minute = 40,
    eAPFT_ReleaseInfo_Second = 41,
    eAPFT_ReleaseInfo_TimerZone = 42,
    eAPFT_ReleaseInfo_Publisher = 43,
    eAPFT_ReleaseInfo_Fake_SW = 44,
    eAPFT_Server_Error_msg_size = 45,
    eAPFT_Server_Error_msg = 46,
    eAPFT_UPDATE_DESC = 47,
    eAPFT_ENCODING_ERROR = 48,
    eAPFT_Commercial_Ref = 101,
    eAPFT_File_Id = 120,
    eAPFT_File_Index = 121,
    eAPFT_File_Name = 122,
    eAPFT_File_Size = 123,
    eAPFT_File_Nb_Chunk = 124,
    eAPFT_File_Version = 125,
    eAPFT_File_Checksum = 126,
    eAPFT_File_Download_url = 127,
    eAPFT_File_Set_Size = 140,
    eAPFT_File_Set_Desc = 141,
    eAPFT_File_Set_From_Version = 142,
    eAPFT_File_Set_To_Version = 143,
    eAPFT_File_Upgrade_Mode = 144,
    eAPFT_File_Set_Desc_Size = 146,
    eAPFT_Software_SVN = 147,
    eAPFT_Firmware_Id = 241,
    eAPFT_SpecialOp_Type = 1001,
    eAPFT_SpecialOp_Data = 1002,
    eAPFT_SpecialOp_Nb = 1003,
    eAPFT_Http_Line = 1050,
    eAPFT_Msg_Counter = 0x7ffffd,
    eAPFT_Msg_Nonce = 0x7ffffe,
    // The numbering has gaps, here from 0x800005 to 0x800007, so a value cannot be derived from
    // its position in the list.
    eAPFT_File_List = 0x800001,
    eAPFT_File = 0x800002,
    eAPFT_SpecialOp = 0x800003,
    eAPFT_Slave_List = 0x800004,
    eAPFT_SpecialOp_List = 0x800008,
    eAPFT_Version = 0x800009,
    eAPFT_ReleaseInfo = 0x80000a,
  };
  // Row of the HTTP line table (0 to 30).
  typedef tUInt32 tAppPacketRequestHeader;
  typedef tUInt32 tAppPacketScanMode;

  AppPacket();
  // Copying is ruled out because the members are raw pointers: a member-wise copy would leave two
  // packets working on the same nodes.
  AppPacket(const AppPacket&) = delete;
  AppPacket& operator=(const AppPacket&) = delete;
  ~AppPacket();

  // The log is static, so setting it affects all packets in the process. MsgNode has a separate
  // pointer with a setter of its own.
  static void set_file_log(FileLog* log);
  // The body is empty: the node is neither linked nor kept, and its ownership does not change.
  void store_node(MsgNode*) {}

  tFWXStatus combine(tAppPacketRequestHeader header, std::string value, bool last);
  static tFWXStatus get_http_header_string(tAppPacketRequestHeader header, std::string& out);
  static tAppPacketRequestHeader get_http_header_type(const std::string& text);

  tFWXStatus append_uint32(tAppPacketFieldType field, tUInt32 value);
  tFWXStatus append_byte_stream(tAppPacketFieldType field, const tByte* data, tUInt32 len);
  MsgNode* sub_node_append_uint32(MsgNode* after, tAppPacketFieldType field, tUInt32 value);
  MsgNode* sub_node_append_byte_stream(MsgNode* after, tAppPacketFieldType field, const tByte* data,
                                       tUInt32 len);
  tFWXStatus add_msg_counter(tUInt32 counter);
  ContainerMsgNode* append_list_object(tAppPacketFieldType field);

  MsgNode* get_node(tAppPacketFieldType field);
  MsgNode* begin_node() const;
  MsgNode* end_node() const;

  // Writes the request text into buf (max bytes); 1030 when it would not fit, nothing partial
  // is reported as success.
  tFWXStatus dump(tByte* buf, tUInt32 max, tUInt32* len);
  // remaining and written are pointers, so a call can hand its updated counts back to its caller
  // and the next piece of text continues where this one stopped.
  tFWXStatus recursive_dump(MsgNode* begin, MsgNode* end, tByte* buf, tUInt32* remaining,
                            tUInt32* written, tUInt32 level);

  // Response analysis: msg holds len bytes followed by a zero byte, and is changed in place.
  static AppPacket* analyze(tByte* msg, tUInt32 len, tAppPacketScanMode mode, tFWXStatus* status,
                            tUInt32* location, bool pipelined, bool first_response);
  static tFWXStatus recursive_analyze(AppPacket* pkt, tByte* msg, tUInt32 len,
                                      tAppPacketScanMode mode, tUInt32* location,
                                      MsgNode* insert_after, MsgNode* end, tUInt32 level,
                                      bool pipelined, bool first_response);
  static tUInt32 get_xml_tag(const std::string& tag);

  tFWXStatus scan_uint32(tAppPacketFieldType field, tUInt32* out);
  tFWXStatus scan_byte_stream(tAppPacketFieldType field, tUInt32 max, char* out, tUInt32* len);
  tFWXStatus scan_seq_uint32(tAppPacketFieldType field, tUInt32 index, tUInt32* out);
  tFWXStatus scan_seq_byte_stream(tAppPacketFieldType field, tUInt32 index, tUInt32 max, char* out,
                                  tUInt32* len);

  static FileLog* _filelog;

 private:
  MsgNode* link_last(MsgNode* node);

  BeginMsgNode* _begin;
  EndMsgNode* _end;
  // Has to follow each append; a stale value would link the next node at the wrong place.
  MsgNode* _last;
};

class MsgNode {
 public:
  // Lets code that holds a MsgNode pointer tell the concrete classes apart without a cast; each of
  // the six classes answers with its own value.
  enum tNodeType : tUInt32 {
    eMNT_Begin = 1,
    eMNT_End = 2,
    eMNT_Normal = 3,
    eMNT_Container = 4,
    eMNT_Request = 5,
    eMNT_RequestEnd = 6,
  };

  MsgNode(AppPacket::tAppPacketFieldType field, bool has_count, tUInt32 count);
  MsgNode(const MsgNode&) = delete;
  MsgNode& operator=(const MsgNode&) = delete;
  // Nodes of different classes are handled through this base, so the destructor must be virtual:
  // deleting a NormalMsgNode through a MsgNode pointer would otherwise skip the wiping of its
  // bytes.
  virtual ~MsgNode() = default;

  virtual AppPacket::tAppPacketFieldType field_type() const { return _field_type; }
  virtual tUInt32 sub_node_nb() const;
  // Writes the node's request text into dst (room bytes); 1030 when it does not fit.
  virtual tFWXStatus get_http_query_string(tByte* dst, tUInt32 room, tUInt32* len);
  virtual tUInt32 node_type() const = 0;
  // Size and data have defaults here so that any node can be asked; NormalMsgNode overrides both
  // with its real bytes.
  virtual tUInt32 size() const;
  virtual tByte* data() const;
  // Containers override this pair to expose their inner chain, so a walker can descend without
  // knowing the class.
  virtual MsgNode* begin_sub_node();
  virtual MsgNode* end_sub_node();
  virtual MsgNode* next() { return _next; }
  virtual void append_node(MsgNode* node);
  virtual MsgNode* get_container_node(AppPacket::tAppPacketFieldType field);
  virtual tFWXStatus scan_uint32(AppPacket::tAppPacketFieldType field, tUInt32* out);
  virtual tFWXStatus scan_byte_stream(AppPacket::tAppPacketFieldType field, tUInt32 max, char* out,
                                      tUInt32* len);
  virtual tFWXStatus scan_seq_uint32(AppPacket::tAppPacketFieldType field, tUInt32 index,
                                     tUInt32* out);
  virtual tFWXStatus scan_seq_byte_stream(AppPacket::tAppPacketFieldType field, tUInt32 index,
                                          tUInt32 max, char* out, tUInt32* len);
  virtual std::string to_string();
  // Overwrites the link and nothing else: the old successor is neither freed nor relinked. To
  // insert a node, give it the old successor first, then point its predecessor at it.
  virtual void set_next(MsgNode* node) { _next = node; }

  static MsgNode* search_node(MsgNode* from, MsgNode* to, AppPacket::tAppPacketFieldType field);
  static MsgNode* search_node_by_index(MsgNode* from, MsgNode* to,
                                       AppPacket::tAppPacketFieldType field, tUInt32 index);
  static void set_file_log(FileLog* log) { _filelog = log; }

  // One pointer shared by all node classes, and distinct from AppPacket::_filelog.
  static FileLog* _filelog;

 protected:
  std::string address_text() const;

 private:
  bool _has_count;
  tUInt32 _sub_node_nb;
  AppPacket::tAppPacketFieldType _field_type;
  MsgNode* _next;
};

class BeginMsgNode : public MsgNode {
 public:
  BeginMsgNode() : MsgNode(0, false, 0) {}
  tUInt32 node_type() const override { return eMNT_Begin; }
  std::string to_string() override;
};

// The sentinel: its successor is itself.
class EndMsgNode : public MsgNode {
 public:
  EndMsgNode() : MsgNode(0, false, 0) {}
  tUInt32 node_type() const override { return eMNT_End; }
  // A walk must stop by comparing with the end node or its type; one that waits for a null pointer
  // would stay here forever.
  MsgNode* next() override { return this; }
  // Ignoring the call keeps the self-link intact, so nothing can be chained behind the end.
  void set_next(MsgNode*) override {}
  std::string to_string() override;
};

// A leaf field, made of a number and a run of bytes with an explicit length, so the content may
// include zero bytes.
class NormalMsgNode : public MsgNode {
 public:
  // With `copy`, the node owns a private copy of the bytes and wipes it when destroyed.
  NormalMsgNode(AppPacket::tAppPacketFieldType field, const tByte* data, tUInt32 size, bool copy);
  ~NormalMsgNode() override;
  tUInt32 node_type() const override { return eMNT_Normal; }
  tUInt32 size() const override { return _size; }
  // Returns the stored pointer itself, so writing through it changes the field, and for an owned
  // copy it is valid no longer than the node.
  tByte* data() const override { return _data; }
  std::string to_string() override;

 private:
  tByte* _data;
  tUInt32 _size;
  // Records whether _data is the node's own copy. If it is not, the bytes belong to someone else
  // and have to outlive the node, and the destructor must leave them alone.
  bool _owns;
};

// A node that sits in one chain and carries a second chain inside, which is how nested lists are
// formed. It overrides the lookup and scan methods because its values are found among the inner
// nodes.
class ContainerMsgNode : public MsgNode {
 public:
  ContainerMsgNode(AppPacket::tAppPacketFieldType field, tUInt32 count);
  ~ContainerMsgNode() override;
  tUInt32 node_type() const override { return eMNT_Container; }
  MsgNode* begin_sub_node() override { return &_inner_begin; }
  MsgNode* end_sub_node() override { return &_inner_end; }
  MsgNode* get_container_node(AppPacket::tAppPacketFieldType field) override;
  tFWXStatus scan_uint32(AppPacket::tAppPacketFieldType field, tUInt32* out) override;
  tFWXStatus scan_byte_stream(AppPacket::tAppPacketFieldType field, tUInt32 max, char* out,
                              tUInt32* len) override;
  tFWXStatus scan_seq_uint32(AppPacket::tAppPacketFieldType field, tUInt32 index,
                             tUInt32* out) override;
  tFWXStatus scan_seq_byte_stream(AppPacket::tAppPacketFieldType field, tUInt32 index, tUInt32 max,
                                  char* out, tUInt32* len) override;
  std::string to_string() override;

 private:
  // The inner ends are members, not allocations, so pointers to them last as long as the
  // container. They are destroyed after the destructor body has run, so that body can still walk
  // from one to the other.
  BeginMsgNode _inner_begin;
  EndMsgNode _inner_end;
};

class RequestMsgNode : public MsgNode {
 public:
  RequestMsgNode(AppPacket::tAppPacketFieldType field, AppPacket::tAppPacketRequestHeader header,
                 const std::string& value);
  tUInt32 node_type() const override { return eMNT_Request; }
  // The text is built from the three strings below; room covers this node's output, so the caller
  // must pass what is left of its buffer and not the full size.
  tFWXStatus get_http_query_string(tByte* dst, tUInt32 room, tUInt32* len) override;
  std::string to_string() override;

 protected:
  std::string _header;
  std::string _value;
  // HTTP ends each header line with carriage return and line feed; a bare line feed would not
  // conform.
  std::string _line_end = "\r\n";
};

// The last line of a request: the blank line that ends the header, then the body.
class RequestEndMsgNode : public RequestMsgNode {
 public:
  using RequestMsgNode::RequestMsgNode;
  // Reports its own type although it derives from RequestMsgNode, so a test for eMNT_Request alone
  // misses the last line of a request.
  tUInt32 node_type() const override { return eMNT_RequestEnd; }
  tFWXStatus get_http_query_string(tByte* dst, tUInt32 room, tUInt32* len) override;
};

#endif  // LIBTARVO_APPPACKET_H
