// The session backup file: one session description kept by the host outside the session list,
// plain, with a SHA-1 of its own over the description.
#include <cstdio>
#include <memory>

#include "filelog.h"
#include "myhash.h"
#include "session_file.h"
#include "session_manager.h"
#include "session_record_io.h"

namespace {

// Stores one session description as a plain file and rebuilds a session_info from it. The file
// holds the entry, then 40 hex characters of SHA-1 over the entry's bytes, then the test_device
// flag, and restore must read them in that order. The digest is recomputed over exactly the bytes
// that parsing the entry consumed, so writer and reader have to agree on the entry layout. A
// record is built only after the checksum has matched, and for an entry with files only after the
// file limits have been checked too.
constexpr unsigned kMaxBackupSize = 67584;

// The 20 digest bytes give 40 hex digits; the 41st place in the buffer is left out of the returned
// string.
std::string Sha1Upper(const unsigned char* data, unsigned size) {
  unsigned char digest[20];
  sha1_digest(data, size, digest);
  char hex[41];
  Bin2Ascii(digest, sizeof(digest), hex, 1);
  return std::string(hex, 40);
}

// Anyone who can write the file can rewrite its checksum too: its files are held to the limits
// that a stored session and a server answer are held to.
bool FilesAcceptable(const StoredEntry& e) {
  for (const StoredFile& f : e.files) {
    std::string path;
    // The built path is thrown away: the call serves only to find out whether the name can form a
    // target path.
    if (f.filename.size() > SessionManager::kMaxStoredFileName ||
        !make_target_file_path(".", f.filename, &path) ||
        f.size > SessionManager::kMaxStoredFileSize ||
        f.nb_chunk > SessionManager::kMaxStoredChunks)
      return false;
  }
  return true;
}

}  // namespace

tFWXStatus SessionManager::backup_session_info(const std::string& path, session_info* info) {
  Buffer out;
  try {
    WriteStoredEntry(out, info);
    // The digest is taken before anything is appended, so it covers the entry alone and neither
    // itself nor the flag behind it.
    out << Sha1Upper(out.Content(), out.WriteIndex())
        << static_cast<unsigned>(info->device_info ? info->device_info->test_device : 0);
  } catch (const BSException& e) {
    Error(std::string(
              "SessionManager::backup_session_info: Failed to create master file in memory: '") +
          e.what() + "'\n");
    return eOS_OutOfMemoryError;
  }
  return FileBuffer::Write(path, out.Content(), out.WriteIndex(), _log);
}

// On failure *out is usually null, but with eOS_OutOfMemoryError it can hold a record without a
// file set, as for an entry with no files. Callers therefore have to look at both the status and
// the pointer.
tFWXStatus SessionManager::restore_session_info(const std::string& path, session_info** out) {
  *out = nullptr;
  std::unique_ptr<unsigned char[]> block(new unsigned char[kMaxBackupSize]);
  unsigned read = 0;
  tFWXStatus status = FileBuffer::Read(path, block.get(), kMaxBackupSize, &read, _log);
  if (status != eOS_Ok) {
    Error("SessionManager::restore_session_info: Failed to read file: '" + path +
          "'whith code = " + std::to_string(status) + "\n");
    return status;
  }
  // Only the bytes read are data: a read past them is an early end, not stale memory.
  Buffer bytes(block.get(), static_cast<int>(read));
  CheckedBuffer in(bytes);
  StoredEntry e;
  std::string stored_checksum;
  unsigned test_device = 0;
  std::string computed;
  try {
    ReadStoredEntry(in, kMaxStoredFiles, &e);
    Debug("SessionManager::restore_session_info:  ------file_nb =" + std::to_string(e.file_nb));
    // This must run before the next read moves the index: if the entry ends at index 300, bytes 0
    // to 299 are hashed.
    computed = Sha1Upper(block.get(), bytes.ReadIndex());
    in >> &stored_checksum >> &test_device;
  } catch (const BSException& ex) {
    Error(std::string("SessionManager::restore_session_info: Failed to read file: '") + ex.what() +
          "'\n");
    return eOS_CorruptedFileError;
  }
  // Only the first 40 stored characters count, and a shorter stored checksum never matches.
  if (stored_checksum.compare(0, 40, computed) != 0) {
    Error("SessionManager::restore_session_info: Corrupted file '" + path +
          "' detected due to bad checksum: '" + computed + "' instead of '" + stored_checksum +
          "'.\n");
    return eOS_CorruptedFileError;
  }
  if (e.file_nb == 0) {
    *out = make_stored_record(e);
    Error(
        "SessionManager::restore_session_info:  ------no memory for create_file_set_info , "
        "create file_set fail");
    return eOS_OutOfMemoryError;
  }
  // Refusing here, before a record exists, leaves nothing to release.
  if (!FilesAcceptable(e)) {
    Error("SessionManager::restore_session_info: Corrupted file '" + path +
          "' detected due to incoherent file records.\n");
    return eOS_CorruptedFileError;
  }
  session_info* record = make_stored_record(e);
  if (!record || !record->file_set_info) {
    *out = record;
    Error(
        "SessionManager::restore_session_info:  ------no memory for create_file_set_info , "
        "create file_set fail");
    return eOS_OutOfMemoryError;
  }
  if (record->device_info) record->device_info->test_device = test_device != 0 ? 1 : 0;
  *out = record;
  return eOS_Ok;
}

// Returns 0 when the file was removed and non-zero otherwise, as std::remove does.
int SessionManager::remove_session_info(const std::string& path) {
  return std::remove(path.c_str());
}
