// The on-disk container of one named record of session state: the payload is cut into block files
// of 307246 bytes in a repository directory, each protected by a JS hash and padded with random
// bytes. Block file n is named by the SHA-1 of a 200-byte input holding the name and n, so one
// name may be at most 196 bytes. Little-endian block layout:
//   0: u32 JS hash of bytes 4..end   4: 8 random bytes   12: continuation flag (1 more, 0 last)
//   13: 20 random bytes   33: data area (block 0: u32 payload size, then payload), random filler
// Payloads are written already encrypted; the container neither encrypts nor interprets them.
#ifndef LIBTARVO_SESSIONMASTERFILE_H
#define LIBTARVO_SESSIONMASTERFILE_H

#include <string>

#include "fwx_types.h"

class BlowfishStream;
class FileLog;

class SessionMasterFile {
 public:
  static constexpr unsigned kBlockSize = 307246;
  static constexpr unsigned kMaxPayload = 1048576;
  static constexpr unsigned kMaxName = 196;
  static constexpr unsigned kDeletedBlocks = 17;

  // False for a name longer than 196 bytes.
  static bool make_file_and_repository_name(const std::string& name, std::string repository,
                                            tUInt32 counter, std::string& file_name,
                                            std::string& repository_name, FileLog* log);
  static bool DoesSessionExists(const std::string& name, std::string repository, FileLog* log);
  // Removes block files 0 to 16; false only for a refused name.
  static bool Delete(const std::string& name, std::string repository, FileLog* log);
  // Each block replaces its predecessor whole (written aside, then renamed), so an interrupted
  // save never leaves a block cut short. Payloads above 1 MiB are refused with 1021.
  static tFWXStatus Save(const std::string& name, const std::string& repository,
                         const unsigned char* data, unsigned int size, FileLog* log);
  // On 999 *data is a new[] array of *size bytes for the caller; otherwise *data is null.
  static tFWXStatus Load(const std::string& name, const std::string& repository,
                         unsigned char** data, unsigned int* size, FileLog* log);
  // Keys a payload stream for the record `name` in `repository`: the name, the repository and
  // the SHA-1 of the two joined. The caller hands it stored bytes, if any, then finalizes the key.
  static void KeyStream(BlowfishStream& stream, const std::string& name,
                        const std::string& repository);
};

struct fwx_file;

// What a session keeps of each target file of its file set.
struct SWFile {
  explicit SWFile(const fwx_file* file);

  tUInt32 file_id;
  std::string filename;
  tUInt32 size;
  tUInt32 nb_chunk;
  std::string version;
  std::string checksum;
  std::string reserved;  // empty when made
};

#endif  // LIBTARVO_SESSIONMASTERFILE_H
