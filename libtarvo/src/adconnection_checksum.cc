// The check of one received chunk against the lower-case hex MD5 its answer carried.
#include <cstring>
#include <sstream>

#include "adconnection.h"
#include "myhash.h"
#include "priv/apppacket.h"

namespace {
constexpr tUInt32 kHexDigestSize = 32;
}  // namespace

bool ADConnection::CheckChunkCheckSum(AppPacket* answer, SmartPointer<ChunkBuffer>& chunk) {
  const char* op = "CheckChunkCheckSum";
  MsgNode* field = answer->get_node(AppPacket::eAPFT_Chunk_Checksum);
  if (!field) {
    log(kError, op,
        ": AppPacket::eAPFT_Chunk_Checksum field cannot be found in newly received message! "
        "Ignoring.");
    return false;
  }
  std::string received(reinterpret_cast<const char*>(field->data()), field->size());
  // The length is settled first because the memcmp below reads 32 bytes from the received text
  // whatever its real length.
  if (field->size() != kHexDigestSize) {
    log(kDebug, op,
        ":chunk checksum(" + received + "),  size (" + std::to_string(field->size()) +
            ") different than the one expected (" + std::to_string(kHexDigestSize) +
            "). Shuting down connection.");
    return false;
  }
  log(kDebug, op, ": ChunkChecksum received.");
  unsigned char digest[16];
  chunk->GetCheckSum(digest);
  // The extra zero byte ends the text, which the log lines and std::string read as a C string.
  char effective[kHexDigestSize + 1] = {};
  Bin2Ascii(digest, sizeof(digest), effective, 0);
  log(kDebug, op, ":generate checksum =" + std::string(effective));
  // The comparison is byte for byte, so a digest that differs only in letter case is refused. The
  // result is only returned: dropping the connection or the chunk is left to the caller.
  if (memcmp(effective, received.data(), kHexDigestSize) == 0) {
    log(kDebug, op, "checksum check ok");
    return true;
  }
  log(kError, op,
      ": Checksum problem: Effective=" + std::string(effective) +
          " Received from remote=" + received + ".\n");
  return false;
}
