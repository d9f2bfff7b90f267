// Reading the update master's answers: a version check into a new session record with its
// special operations, a download authorisation into download hosts and file URLs.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "amconnection.h"
#include "filelog.h"
#include "notifiable.h"
#include "priv/apppacket.h"
#include "requesttext.h"
#include "session.h"
#include "session_manager.h"

namespace {

// Turns the update master's answer packets into the connection's own data. A version answer is
// checked for its file count first, then fills a fresh session record with texts, release data and
// one entry per file. Special operations go into a queue under _special_op_mutex; an authorisation
// fills the file URLs and the download hosts, both under _sudh_mutex. The readers walk their lists
// with NextEntry, carrying the last entry found, so entries are taken in the order sent. In a
// version answer a missing required field ends the reading, while an optional one is passed over.
constexpr const char* kLabel = "TickVersionReq";
// The description field needs one byte more than this: a text cut to 65536 bytes still gets its
// terminator at index 65536.
constexpr tUInt32 kMaxDescription = 65536;

// Appends a release part to a 16-byte field, keeping at most 15 characters in all.
void AppendReleasePart(MsgNode* release, AppPacket::tAppPacketFieldType field, char* dst) {
  char part[16] = {};
  tUInt32 len = 0;
  // A missing part is skipped silently and the later ones close up: year 2024 and day 05 without a
  // month give 202405.
  if (release->scan_byte_stream(field, 15, part, &len) != eOS_Ok) return;
  size_t used = strnlen(dst, 15);
  // No terminator is written, so dst must come in zero-filled. With "2024" already there, used is
  // 4 and at most 11 more bytes are copied, which leaves the sixteenth byte untouched.
  std::memcpy(dst + used, part, std::min<size_t>(len, 15 - used));
}

// The next `field` entry directly in the list after `from` (null: from the start), null at the
// end. Walking on from the last entry keeps long lists linear.
MsgNode* NextEntry(MsgNode* list, MsgNode* from, AppPacket::tAppPacketFieldType field) {
  MsgNode* n = from ? from->next() : list->begin_sub_node();
  for (; n && n != list->end_sub_node(); n = n->next()) {
    if (n->field_type() == field) return n;
    // An eMNT_End node stops the walk too, besides end_sub_node() and a null next().
    if (n->node_type() == MsgNode::eMNT_End) break;
  }
  return nullptr;
}

// FILE entries directly in the list, counted up to `limit`.
tUInt32 CountFiles(MsgNode* list, tUInt32 limit) {
  // Stopping at the limit means that surplus entries are neither walked nor refused: 5 entries
  // with a limit of 3 give 3.
  tUInt32 n = 0;
  for (MsgNode* file = NextEntry(list, nullptr, AppPacket::eAPFT_File); file && n < limit;
       file = NextEntry(list, file, AppPacket::eAPFT_File)) {
    ++n;
  }
  return n;
}

}  // namespace

// eOS_Ok with *record filled; eOS_ProtocolError when a required field is missing,
// eOS_InternalError when no record could be made, the session's refusal of a file set it cannot
// hold (a repeated file id). A record made is returned even on failure, for
// the caller to discard.
tFWXStatus AMConnection::ReadVersionAnswer(AppPacket* answer, session_info** record) {
  // The code passed in reaches only the log. The caller gets eOS_ProtocolError whatever the scan
  // returned.
  auto fatal = [this](const std::string& field, const std::string& where, tFWXStatus code) {
    Log(&FileLog::AppendFatal, kLabel,
        ": Failed to scan for AppPacket::" + field + where + " due to error " +
            std::to_string(code) + "! Aborting.");
    return eOS_ProtocolError;
  };
  auto warn = [this](const char* field, tFWXStatus code) {
    Log(&FileLog::AppendWarning, kLabel,
        ": Failed to scan for AppPacket::" + std::string(field) + " due to error " +
            std::to_string(code) + "! .");
  };

  tUInt32 file_nb = 0;
  tFWXStatus r = answer->scan_uint32(AppPacket::eAPFT_File_Set_Size, &file_nb);
  if (r != eOS_Ok) return fatal("eAPFT_File_Set_Size", "", r);
  // Refused before a record is made, so *record is still as the caller left it.
  if (file_nb == 0) {
    Log(&FileLog::AppendInfo, kLabel,
        ": very bad error from server, get available software version, but   the file_nb = 0 !!");
    return eOS_ProtocolError;
  }
  // The count comes from the server: records are made only for FILE entries it really sent.
  MsgNode* list = answer->get_node(AppPacket::eAPFT_File_List);
  if (!list) return fatal("eAPFT_File_List", "", eOS_FieldNotFoundError);
  tUInt32 sent = CountFiles(list, file_nb);
  // The number found is also the index of the first absent entry: 3 announced and 2 found is
  // logged as index 2.
  if (sent < file_nb) {
    return fatal("eAPFT_File_Id", " at index " + std::to_string(sent), eOS_FieldNotFoundError);
  }
  session_info* info = _notifiable->atomic_get_session_manager()->create_session_info(file_nb);
  *record = info;
  // A record can exist without its file set, so both pointers are tested before set is bound
  // below.
  if (!info || !info->file_set_info) {
    Log(&FileLog::AppendFatal, kLabel, ": no memory for the session record. Aborting.");
    return eOS_InternalError;
  }
  info->device_info = _device_info;
  file_set_info& set = *info->file_set_info;

  // The size field is required but the text is not: a size of zero skips it, and a failed scan is
  // logged while the reading goes on with set.description untouched.
  tUInt32 announced = 0;
  r = answer->scan_uint32(AppPacket::eAPFT_File_Set_Desc_Size, &announced);
  if (r != eOS_Ok) return fatal("eAPFT_File_Set_Desc_Size", "", r);
  if (announced > 0) {
    // Scanned into a buffer of the announced size and not straight into set.description, because
    // the text may be longer than that field and is cut only afterwards.
    std::vector<char> text(announced);
    tUInt32 effective = 0;
    r = answer->scan_byte_stream(AppPacket::eAPFT_File_Set_Desc, announced, text.data(),
                                 &effective);
    if (r != eOS_Ok) {
      Log(&FileLog::AppendError, kLabel,
          ": Failed to scan for description due to error " + std::to_string(r) + "!");
    } else {
      if (effective != announced) {
        Log(&FileLog::AppendError, kLabel,
            ": Announced description length (" + std::to_string(announced) +
                " bytes) doesn't match the effective description length (" +
                std::to_string(effective) + " bytes)! Taking effective length.");
      }
      if (effective > kMaxDescription) {
        Log(&FileLog::AppendError, kLabel,
            ": Received description has to be truncated due to excessive length (" +
                std::to_string(effective) + " bytes >= max=65537 bytes)!");
        // Of 70000 bytes the first 65536 are kept, while exactly 65536 pass uncut. This must come
        // before the copy below, which has no bound of its own.
        effective = kMaxDescription;
      }
      std::memcpy(set.description, text.data(), effective);
      set.description[effective] = '\0';
    }
  }

  // These fields are read from the version node. The optional texts and the firmware id further
  // down are read from the answer itself.
  MsgNode* version = answer->get_node(AppPacket::eAPFT_Version);
  if (!version) return fatal("eAPFT_Version", "", eOS_FieldNotFoundError);
  r = version->scan_uint32(AppPacket::eAPFT_File_Upgrade_Mode, &set.type);
  if (r != eOS_Ok) return fatal("eAPFT_File_Upgrade_Mode", "", r);
  Log(&FileLog::AppendDebug, kLabel, ":get  eAPFT_File_Upgrade_Mode = " + std::to_string(set.type));
  const struct {
    AppPacket::tAppPacketFieldType field;
    const char* name;
    char* dst;
  } version_texts[] = {
      {AppPacket::eAPFT_File_Set_To_Version, "eAPFT_File_Set_To_Version", set.to_version},
      {AppPacket::eAPFT_File_Set_From_Version, "eAPFT_File_Set_From_Version", set.from_version},
      {AppPacket::eAPFT_Software_SVN, "eAPFT_Software_SVN", set.svn},
  };
  tUInt32 len = 0;
  // Each of the three is required. When one fails, those before it are already in the record, so a
  // failed record is only partly filled.
  for (const auto& t : version_texts) {
    r = version->scan_byte_stream(t.field, 30, t.dst, &len);
    if (r != eOS_Ok) return fatal(t.name, "", r);
  }

  // The release container is optional: without it, publisher, timezone, date and time keep what
  // the new record came with.
  if (MsgNode* release = version->get_container_node(AppPacket::eAPFT_ReleaseInfo)) {
    r = release->scan_byte_stream(AppPacket::eAPFT_ReleaseInfo_Publisher, 30, set.publisher, &len);
    if (r != eOS_Ok) warn("eAPFT_ReleaseInfo_Publisher", r);
    r = release->scan_byte_stream(AppPacket::eAPFT_ReleaseInfo_TimerZone, 15, set.timezone, &len);
    if (r != eOS_Ok) warn("eAPFT_ReleaseInfo_TimerZone", r);
    // The order of this list is the order of the text: parts 2024, 05 and 17 become 20240517 in
    // set.date. Hour, minute and second are joined the same way in set.time.
    for (auto field : {AppPacket::eAPFT_ReleaseInfo_Year, AppPacket::eAPFT_ReleaseInfo_Month,
                       AppPacket::eAPFT_ReleaseInfo_Day}) {
      AppendReleasePart(release, field, set.date);
    }
    for (auto field : {AppPacket::eAPFT_ReleaseInfo_Hour, AppPacket::eAPFT_ReleaseInfo_Minute,
                       AppPacket::eAPFT_ReleaseInfo_Second}) {
      AppendReleasePart(release, field, set.time);
    }
  }
  const struct {
    AppPacket::tAppPacketFieldType field;
    const char* name;
    char* dst;
  } optional_texts[] = {
      {AppPacket::eAPFT_UPDATE_DESC, "eAPFT_UPDATE_DESC", set.update_desc},
      {AppPacket::eAPFT_ENCODING_ERROR, "eAPFT_ENCODING_ERROR", set.encoding_error},
      {AppPacket::eAPFT_ReleaseInfo_Fake_SW, "eAPFT_ReleaseInfo_Fake_SW", set.fake_sw_version},
  };
  for (const auto& t : optional_texts) {
    r = answer->scan_byte_stream(t.field, 30, t.dst, &len);
    if (r != eOS_Ok) {
      warn(t.name, r);
      // Clearing the 31 bytes leaves an empty text whatever a failed scan may have written there.
      std::memset(t.dst, 0, 31);
    }
  }
  r = answer->scan_uint32(AppPacket::eAPFT_Firmware_Id, &set.fw_id);
  if (r != eOS_Ok) return fatal("eAPFT_Firmware_Id", "", r);

  // This second walk starts again at the head of the list. CountFiles has already found file_nb
  // entries, so the null check in the loop only guards against using a missing node.
  MsgNode* node = nullptr;
  for (tUInt32 i = 0; i < file_nb; ++i) {
    const std::string where = " at index " + std::to_string(i);
    fwx_file& file = set.file_list[i];
    node = NextEntry(list, node, AppPacket::eAPFT_File);
    if (!node) return fatal("eAPFT_File_Id", where, eOS_FieldNotFoundError);
    tUInt32 index = 0xFFFFFFFF;
    // A row has either number or text set, and that picks the scan: an integer ignores max, a text
    // is limited by it. The table is made anew for each file because it points into that file's
    // entry.
    const struct {
      AppPacket::tAppPacketFieldType field;
      const char* name;
      tUInt32* number;
      char* text;
      tUInt32 max;
    } fields[] = {
        {AppPacket::eAPFT_File_Id, "eAPFT_File_Id", &file.file_id, nullptr, 0},
        {AppPacket::eAPFT_File_Index, "eAPFT_File_Index", &index, nullptr, 0},
        {AppPacket::eAPFT_File_Name, "eAPFT_File_Name", nullptr, file.filename, 50},
        {AppPacket::eAPFT_File_Size, "eAPFT_File_Size", &file.size, nullptr, 0},
        {AppPacket::eAPFT_File_Version, "eAPFT_File_Version", nullptr, file.version, 30},
        {AppPacket::eAPFT_File_Checksum, "eAPFT_File_Checksum", nullptr, file.checksum, 41},
    };
    for (const auto& f : fields) {
      r = f.number ? node->scan_uint32(f.field, f.number)
                   : node->scan_byte_stream(f.field, f.max, f.text, &len);
      if (r != eOS_Ok) return fatal(f.name, where, r);
      // The index must be present but is only logged. Places in file_list follow the order sent,
      // so a first FILE with index 7 still goes to position 0.
      if (f.number == &index) {
        Log(&FileLog::AppendDebug, kLabel, ": get eAPFT_File_Index = " + std::to_string(index));
      }
    }
    // Rounds up without adding to size first, which could overflow for a size near the top of its
    // range. Two full chunks and one byte make 3, exactly two chunks make 2, and an empty file
    // makes 0.
    file.nb_chunk = file.size / FWX_CHUNK_SIZE + (file.size % FWX_CHUNK_SIZE != 0 ? 1 : 0);
  }
  return Session::CheckFileSet(&set, _log);
}

// Replaces the queued operations with those of the answer. A null answer leaves the old queue
// alone; any other empties it, even when nothing new follows. eOS_FailedError stands for no answer
// or no list. A missing count or a broken entry still gives eOS_Ok with what was read so far: if
// the third of five has no type, the first two stay queued and the rest are dropped.
tFWXStatus AMConnection::DecodeSpecialOperation(AppPacket* answer) {
  const char* label = "DecodeSpecialOperation";
  if (!answer) return eOS_FailedError;
  {
    MutexLock hold(_special_op_mutex);
    _special_ops.clear();
  }
  MsgNode* list = answer->get_node(AppPacket::eAPFT_SpecialOp_List);
  if (!list) return eOS_FailedError;
  tUInt32 count = 0;
  if (list->scan_uint32(AppPacket::eAPFT_SpecialOp_Nb, &count) != eOS_Ok) {
    Log(&FileLog::AppendError, label, ": Failed to get sp op nb");
    return eOS_Ok;
  }
  MsgNode* op = nullptr;
  for (tUInt32 i = 0; i < count; ++i) {
    op = NextEntry(list, op, AppPacket::eAPFT_SpecialOp);
    if (!op) {
      Log(&FileLog::AppendDebug, label,
          ": can not find spop at  index " + std::to_string(i) + ", pls check the error!");
      break;
    }
    tUInt32 type = 0;
    if (op->scan_uint32(AppPacket::eAPFT_SpecialOp_Type, &type) != eOS_Ok) {
      Log(&FileLog::AppendError, label,
          ": Failed to find eAPFT_SpecialOp_Type for index " + std::to_string(i));
      break;
    }
    char data[FWX_SPECIAL_OP_MAX_DATA] = {};
    tUInt32 len = 0;
    if (op->scan_byte_stream(AppPacket::eAPFT_SpecialOp_Data, FWX_SPECIAL_OP_MAX_DATA, data,
                             &len) != eOS_Ok) {
      Log(&FileLog::AppendError, label,
          ": Failed to find SpecialOp data for index " + std::to_string(i) +
              " when type was found.!");
      break;
    }
    // The data may fill the buffer to its last byte and then has no terminator, so the logged text
    // ends at the first zero byte or at len, whichever comes first.
    Log(&FileLog::AppendDebug, label,
        ": Found SpecialOp with type " + std::to_string(type) + " and " + std::to_string(len) +
            " bytes of data :'" + std::string(data, strnlen(data, len)) + "' at index " +
            std::to_string(i) + "!");
    SmartPointer<SpecialOp> queued;
    queued = new SpecialOp(type, len, data);
    // Held for the push alone and taken anew for each operation, so another holder of this mutex
    // can meet a queue that is still growing.
    MutexLock hold(_special_op_mutex);
    _special_ops.push_back(queued);
  }
  return eOS_Ok;
}

// The file URLs and the download hosts of an authorisation. A host or a URL the library could not
// use safely in a connect, a HOST row or a request line makes the answer a protocol error.
tFWXStatus AMConnection::ReadAuthAnswer(AppPacket* answer) {
  // Hosts are read only once the URLs were accepted. If the hosts then fail, the new URLs stay
  // stored.
  tFWXStatus r = ReadFileUrls(answer);
  return r == eOS_Ok ? ReadHosts(answer) : r;
}

// Stores each URL under its file id. The old URLs are dropped as soon as the list is found and new
// ones go in one by one, so a refusal at index 2 leaves the earlier ones in _file_urls. Callers
// must go by the status, not by what is stored.
tFWXStatus AMConnection::ReadFileUrls(AppPacket* answer) {
  const char* label = "TickDownloadAuthReq";
  MsgNode* list = answer->get_node(AppPacket::eAPFT_File_List);
  if (!list) {
    Log(&FileLog::AppendFatal, label, ": Failed to scan for AppPacket::eAPFT_File_List! Aborting.");
    return eOS_ProtocolError;
  }
  {
    MutexLock hold(_sudh_mutex);
    _file_urls.clear();
  }
  // Counts sub-nodes, not FILE entries: if the walk finds fewer FILE entries than this, the answer
  // is refused.
  const tUInt32 count = list->sub_node_nb();
  MsgNode* file = nullptr;
  for (tUInt32 i = 0; i < count; ++i) {
    auto fail = [&](const char* field, tFWXStatus code) {
      Log(&FileLog::AppendFatal, label,
          std::string(": Failed to scan for AppPacket::") + field + " at index " +
              std::to_string(i) + " due to error " + std::to_string(code) + "! Aborting.");
      return eOS_ProtocolError;
    };
    file = NextEntry(list, file, AppPacket::eAPFT_File);
    if (!file) return fail("eAPFT_File_Id", eOS_FieldNotFoundError);
    tUInt32 id = 0;
    tFWXStatus r = file->scan_uint32(AppPacket::eAPFT_File_Id, &id);
    if (r != eOS_Ok) return fail("eAPFT_File_Id", r);
    // One byte more than a URL may have, so an over-long one is seen and refused.
    char url[201] = {};
    tUInt32 len = 0;
    r = file->scan_byte_stream(AppPacket::eAPFT_File_Download_url, sizeof(url), url, &len);
    if (r != eOS_Ok) return fail("eAPFT_File_Download_url", r);
    // Taken by length and not up to a zero byte, so is_url_path gets the full text scanned. A
    // length of 200 passes the size test below, 201 does not.
    std::string_view text(url, len);
    if (len >= sizeof(url) || !is_url_path(text)) {
      return fail("eAPFT_File_Download_url", eOS_InvalidFieldSizeError);
    }
    MutexLock hold(_sudh_mutex);
    _file_urls.emplace(id, std::string(text));
  }
  return eOS_Ok;
}

tFWXStatus AMConnection::ReadHosts(AppPacket* answer) {
  const char* label = "TickDownloadAuthReq";
  // One text serves for a missing list, a missing entry and a refused host; only the code in the
  // log tells them apart.
  auto fail = [&](tFWXStatus code) {
    Log(&FileLog::AppendFatal, label,
        ": Failed to scan for AppPacket::eAPFT_Authorization_Code due to error " +
            std::to_string(code) + "! Aborting.");
    return eOS_ProtocolError;
  };
  MsgNode* list = answer->get_node(AppPacket::eAPFT_Slave_List);
  if (!list) return fail(eOS_FieldNotFoundError);
  {
    // The earlier hosts are kept if the answer has no list, but are gone once one is found, even
    // if a host in it is refused later.
    MutexLock hold(_sudh_mutex);
    _sudh_list.clear();
  }
  const tUInt32 count = list->sub_node_nb();
  MsgNode* slave = nullptr;
  for (tUInt32 i = 0; i < count; ++i) {
    // The host name is the payload of this entry itself, so it is taken through size() and data()
    // and not by scanning a field inside it.
    slave = NextEntry(list, slave, AppPacket::eAPFT_Authorization_Code);
    if (!slave) return fail(eOS_FieldNotFoundError);
    // A host name has at most 99 characters here: with its terminator it fills 100 bytes.
    if (slave->size() >= 100 || !slave->data()) return fail(eOS_FieldTooBigError);
    std::string host(reinterpret_cast<const char*>(slave->data()), slave->size());
    if (!is_host_name_or_ipv4(host)) return fail(eOS_InvalidFieldSizeError);
    MutexLock hold(_sudh_mutex);
    // Hosts keep the order sent, and a repeated one is stored again.
    _sudh_list.push_back(host);
  }
  return eOS_Ok;
}
