// The checks of a target file against its checksums, and the master file that keeps its chunk
// bookkeeping: file id, name, checksum, URL, a record count, then (chunk, counter) records of the
// not-downloaded, downloading and downloaded maps, all in one Blowfish stream.
#include <openssl/crypto.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "blowfishstream.h"
#include "chunkbuffer.h"
#include "filelog.h"
#include "myhash.h"
#include "session_file.h"
#include "sessionmasterfile.h"

namespace {

// Lets unique_ptr close the file on every way out of a method. unique_ptr does not call its
// deleter for a null pointer, so a failed fopen does not lead to fclose(NULL).
struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};

// Servers write the checksum in either letter case.
bool SameDigest(const std::string& a, const std::string& b) {
  // The sizes are compared first, so a digest that is only the beginning of the other is not a
  // match. Two empty strings do match.
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Stops at zero because the total is unsigned and would wrap: 100 less 300 gives 0, not a number
// near four billion.
void Subtract(unsigned int* bytes, unsigned length) {
  *bytes = *bytes > length ? *bytes - length : 0;
}

}  // namespace

// Hashes the target in blocks of kChunkSize, so memory use does not grow with the file. `*digest`
// is written only on success. `upper` is passed on to Bin2Ascii and also picks the status returned
// when SHA-1 cannot be set up.
tFWXStatus SessionFile::WholeFileDigest(bool upper, std::string* digest) {
  std::string path;
  if (!TargetPath(&path)) return eOS_FunctionParameterError;
  std::unique_ptr<FILE, FileCloser> f(fopen(path.c_str(), "rb"));
  if (!f) {
    if (_log)
      _log->AppendError("SessionFile::check_checksum: Failed to open file :'" + path +
                        " ,ERROR:" + strerror(errno) + "'\n");
    return eOS_FileNotFoundError;
  }
  Sha1Digest sha1;
  if (!sha1.ok()) return upper ? eOS_Error : eOS_FailedError;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kChunkSize]);
  size_t n;
  while ((n = fread(buffer.get(), 1, kChunkSize, f.get())) > 0) sha1.Update(buffer.get(), n);
  // fread returns 0 both at the end of the file and on an error. Without this test a half-read
  // file would yield a digest as if it were complete.
  if (ferror(f.get())) {
    // The text is fetched before anything is logged, since the log and stdio calls may change
    // errno.
    const char* why = strerror(errno);
    if (_log)
      _log->AppendError("SessionFile::check_checksum: Failed to READ file :'" + path +
                        " ,ERROR:" + why + "'\n");
    fprintf(stderr, "error reading `%s': %s\n", path.c_str(), why);
    return eOS_OtherFileSystemError;
  }
  unsigned char d[20];
  sha1.Final(d);
  // Twenty digest bytes make 40 hex characters, plus the terminating zero.
  char hex[41];
  Bin2Ascii(d, sizeof(d), hex, upper ? 1 : 0);
  *digest = hex;
  return eOS_Ok;
}

// Puts the chunk into the downloaded state in both families of maps, those that save_to_disk
// writes and their counterparts. It takes no lock itself: its callers hold _lock, so the four
// changes are seen as one. The downloading maps are left as they are.
void SessionFile::MarkDownloaded(tUInt16 chunk) {
  _downloaded_chunk_file_container[chunk] = 0;
  _downloaded_chunk_container[chunk] = 0;
  _non_downloaded_chunk_file_container.erase(chunk);
  _non_downloaded_chunk_container.erase(chunk);
}

// Compares the SHA-1 of the whole target with _checksum. On a match it also rewrites the
// bookkeeping, so restore can finish without the master file. On any failure the chunk maps are
// unchanged.
tFWXStatus SessionFile::check_checksum() {
  std::string digest;
  tFWXStatus status = WholeFileDigest(true, &digest);
  if (status != eOS_Ok) return status;
  if (_log)
    _log->AppendDebug("SessionFile::check_checksum: file_checksum= :'" + _checksum +
                      " ,gen checksum =:" + digest + "'\n");
  if (!SameDigest(digest, _checksum)) return eOS_FailedError;
  {
    // Taken only after the hashing is done, so a long read of the target does not keep others
    // waiting for the maps.
    MutexLock hold(_lock);
    Renew();
    for (unsigned i = 0; i < _chunk_count && i < kMaxChunks; ++i)
      MarkDownloaded(static_cast<tUInt16>(i));
  }
  if (_log) _log->AppendDebug("SessionFile::check_checksum ok'\n");
  return eOS_Ok;
}

// Answers whether the target matches without touching the chunk maps, unlike check_checksum. The
// argument is ignored. With `false`, a failed SHA-1 setup is reported as eOS_FailedError, the same
// status as a mismatch.
tFWXStatus SessionFile::can_restore(std::string) {
  std::string digest;
  tFWXStatus status = WholeFileDigest(false, &digest);
  if (status != eOS_Ok) return status;
  return judge_digest(digest);
}

tFWXStatus SessionFile::judge_digest(const std::string& given) {
  std::string digest = given;
  // The cast to unsigned char is required: tolower is undefined for a negative char. SameDigest
  // ignores case, so the lower case matters only for the message below.
  for (char& c : digest) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  if (SameDigest(digest, _checksum)) return eOS_Ok;
  std::string text = "check_checksum: Failed, _checksum='" + _checksum +
                     "' ,generate checksum = :'" + digest + "'\n";
  if (_log) _log->AppendError("SessionFile::" + text);
  fputs(text.c_str(), stdout);
  return eOS_FailedError;
}

// A read that ends early still succeeds, and the buffer then holds only the bytes found; a caller
// that needs the whole chunk has to compare content_size(). `length` must not exceed kChunkSize,
// the size of the buffer.
bool SessionFile::ReadChunk(unsigned chunk, unsigned length, ChunkBuffer* out) {
  std::string path;
  if (!TargetPath(&path)) return false;
  std::unique_ptr<FILE, FileCloser> f(fopen(path.c_str(), "rb"));
  if (!f) {
    if (_log)
      _log->AppendError("SessionFile::check_checksum: Failed to open file :'" + path +
                        " ,ERROR:" + strerror(errno) + "'\n");
    return false;
  }
  std::unique_ptr<unsigned char[]> bytes(new unsigned char[kChunkSize]());
  size_t n = 0;
  // The product is formed in 64 bits, so the offset of a high chunk does not wrap as it would in
  // 32.
  if (fseeko(f.get(), static_cast<off_t>(uint64_t{chunk} * kChunkSize), SEEK_SET) == 0)
    n = fread(bytes.get(), 1, length, f.get());
  // Covers a failed seek as well as a chunk that begins at or beyond the end of the file, where
  // fread delivers nothing.
  if (n == 0) {
    if (_log)
      _log->AppendDebug("SessionFile::set_chunk_file: read chunk fail :<fileid, chunkid> = <" +
                        std::to_string(_file_id) + ", " + std::to_string(chunk) +
                        "> with code =" + std::to_string(errno));
    return false;
  }
  out->set_content(bytes.get(), static_cast<unsigned>(n));
  return true;
}

bool SessionFile::chunk_md5(unsigned chunk, std::string* md5) {
  ChunkBuffer read(_log);
  // A target cut inside the chunk holds only a piece of it, never taken for the whole.
  const unsigned length = ChunkLength(chunk);
  if (chunk >= _chunk_count || !ReadChunk(chunk, length, &read) || read.content_size() != length)
    return false;
  unsigned char digest[16];
  read.GetCheckSum(digest);
  char hex[33];
  Bin2Ascii(digest, sizeof(digest), hex, 0);
  *md5 = hex;
  return true;
}

// Settles the state of one chunk and returns true only if it ends up downloaded. Without `verify`,
// a record in `checksums` is proof enough; with it, the chunk is read back and its MD5 must equal
// that record.
bool SessionFile::set_chunk_file(unsigned int file_id, unsigned short chunk, unsigned int counter,
                                 ChunkChecksumMap& checksums, unsigned int* bytes, bool verify) {
  // A record for a chunk the file does not have comes only from a damaged master file.
  if (chunk >= _chunk_count) {
    if (_log)
      _log->AppendError("SessionFile::set_chunk_file: file id " + std::to_string(_file_id) +
                        " has no chunk " + std::to_string(chunk) + "; record ignored.");
    return false;
  }
  Renew();
  unsigned length = ChunkLength(chunk);
  auto key = std::make_pair(file_id, chunk);
  bool downloaded = checksums.count(key) != 0;
  if (verify) {
    ChunkBuffer read(_log);
    if (!ReadChunk(chunk, length, &read)) return false;
    if (downloaded) {
      unsigned char md5[16];
      read.GetCheckSum(md5);
      char hex[33];
      Bin2Ascii(md5, sizeof(md5), hex, 0);
      const std::string& stored = checksums[key];
      // Only the first 32 characters of the stored text are compared, so anything after them is
      // ignored and a shorter text does not match. The comparison is case-sensitive.
      downloaded = stored.compare(0, 32, hex) == 0;
      if (!downloaded && _log)
        _log->AppendError("Session_file::set_chunk_file: <fileid, chunkid> =<" +
                          std::to_string(file_id) + ", " + std::to_string(chunk) +
                          "> : Checksum problem: form chunbufer=" + hex +
                          "  from container=" + stored + ".\n");
    }
  }
  MutexLock hold(_lock);
  if (downloaded) {
    MarkDownloaded(chunk);
    if (_log)
      _log->AppendDebug(
          "SessionFile::set_chunk_file: restore ok,_downloaded_chunk_file_container.size=" +
          std::to_string(_downloaded_chunk_file_container.size()) +
          "  chunk id =" + std::to_string(chunk));
    return true;
  }
  // The total shrinks only if a record was really removed, so handling the same chunk again does
  // not subtract its length twice.
  if (checksums.erase(key)) Subtract(bytes, length);
  // A chunk is in one state only, even when a master file records it twice.
  _downloaded_chunk_file_container.erase(chunk);
  _downloaded_chunk_container.erase(chunk);
  // The maps hold 16-bit counters. A counter of 70000 is kept as 65535, where a plain cast would
  // give 4464.
  tUInt16 c = static_cast<tUInt16>(counter > 0xFFFF ? 0xFFFF : counter);
  _non_downloaded_chunk_file_container[chunk] = c;
  _non_downloaded_chunk_container[chunk] = c;
  if (_log)
    _log->AppendDebug(
        "SessionFile::set_chunk_file: restore ok,_non_downloaded_chunk_file_container.size=" +
        std::to_string(_non_downloaded_chunk_file_container.size()) +
        "  chunk id =" + std::to_string(chunk));
  return false;
}

// Removes this file's checksum records and takes their lengths off the total; the chunk maps are
// not changed. Keys sort by file id, then chunk: for file 4, the keys (3,9), (4,0), (4,2), (5,1)
// lose the middle two, and the walk stops at (5,1).
void SessionFile::set_whole_file_not_downloaded(ChunkChecksumMap& checksums, unsigned int* bytes) {
  for (auto it = checksums.lower_bound(std::make_pair(_file_id, static_cast<unsigned short>(0)));
       it != checksums.end() && it->first.first == _file_id;) {
    Subtract(bytes, ChunkLength(it->first.second));
    it = checksums.erase(it);
  }
}

bool SessionFile::save_to_disk(const std::string& repository) {
  if (_reuse) return true;
  BlowfishStream stream;
  SessionMasterFile::KeyStream(stream, _checksum, repository);
  stream.FinalizeKey();
  {
    // Held over both the count and the records. If a chunk changed state in between, the count
    // written would not fit the records after it.
    MutexLock hold(_lock);
    stream << _file_id << _file_name << _checksum << _download_url;
    const ChunkMap* maps[] = {&_non_downloaded_chunk_file_container,
                              &_downloading_chunk_file_container,
                              &_downloaded_chunk_file_container};
    // Restore reads exactly this many pairs: maps of 3, 1 and 6 entries write 10. A pair does not
    // say which map it came from, so on restore the checksum records decide the state, and a chunk
    // saved while downloading comes back as not downloaded unless it has one.
    unsigned records = 0;
    for (const ChunkMap* m : maps) records += static_cast<unsigned>(m->size());
    stream << records;
    for (const ChunkMap* m : maps)
      for (const auto& entry : *m) stream << entry.first << entry.second;
  }
  stream.PadAndFinalize();
  return SessionMasterFile::Save(_checksum, repository, stream.Content(), stream.WriteIndex(),
                                 _log) == eOS_Ok;
}

// Rebuilds the chunk state from the target, the master file or both. With `verify`, a target that
// matches as a whole ends the work early, and a missing one drops its checksum records. Otherwise
// the master file is read and each of its records goes through set_chunk_file.
tFWXStatus SessionFile::restore(std::string repository, ChunkChecksumMap& checksums,
                                unsigned int* bytes, bool verify) {
  Renew();
  if (verify) {
    tFWXStatus status = check_checksum();
    if (status == eOS_Ok) return eOS_Ok;
    if (status == eOS_FileNotFoundError) {
      set_whole_file_not_downloaded(checksums, bytes);
      return status;
    }
  }
  unsigned char* data = nullptr;
  unsigned size = 0;
  tFWXStatus status = SessionMasterFile::Load(_checksum, repository, &data, &size, _log);
  if (status == eOS_CorruptedFileError) {
    if (_log)
      _log->AppendError(
          "SessionFile::restore: Failed to read master file:. Force removing master "
          "files!");
    // Removed so that the next restore does not meet the same damaged file. Other load failures
    // leave it in place.
    SessionMasterFile::Delete(_checksum, repository, _log);
    return status;
  }
  if (status != eOS_Ok) return status;
  // The decrypted payload is wiped before it is released.
  struct Payload {
    unsigned char* bytes;
    unsigned size;
    ~Payload() {
      // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about
      // to be freed.
      OPENSSL_cleanse(bytes, size);
      delete[] bytes;
    }
  } payload{data, size};
  auto drop = [&](const std::string& text) {
    if (_log) _log->AppendError(text);
    SessionMasterFile::Delete(_checksum, repository, _log);
    return eOS_CorruptedFileError;
  };
  // The key is derived from the same checksum and repository as in save_to_disk, so the two must
  // change together. The stream is declared after `payload` and is therefore destroyed before the
  // buffer is freed.
  BlowfishStream stream;
  SessionMasterFile::KeyStream(stream, _checksum, repository);
  stream.SetBuffer(payload.bytes, size);
  stream.FinalizeKey();
  unsigned records = 0;
  try {
    // These four values are read only to bring the stream to the record count; the object keeps
    // its own.
    unsigned file_id = 0;
    std::string name, checksum, url;
    stream >> &file_id >> &name >> &checksum >> &url >> &records;
  } catch (const BSException& e) {
    return drop(std::string("Session::SetSessionFile: Failed to read file name, file id , "
                            "checksum of file data from master file: '") +
                e.what() + "'. Force removing master files!");
  }
  // With `verify`, check_checksum has already dealt with a missing target.
  if (!verify && !is_exist()) {
    set_whole_file_not_downloaded(checksums, bytes);
    return eOS_FileNotFoundError;
  }
  // Two limits apply: the stored count, and the end of the payload in case the count is larger
  // than what follows.
  for (unsigned i = 0; i < records && stream.ReadIndex() < size; ++i) {
    unsigned short chunk = 0, counter = 0;
    try {
      stream >> &chunk >> &counter;
    } catch (const BSException&) {
      return drop("Sessionfile::Restore: Session Master File is incomplete and/or corrupted!");
    }
    set_chunk_file(_file_id, chunk, counter, checksums, bytes, verify);
  }
  // Without `verify` the records were taken on trust, so a file recorded as complete is hashed
  // once here. The result is still eOS_Ok: what must be fetched again shows in the not-downloaded
  // maps.
  if (!verify && Is_download_completed() && check_checksum() != eOS_Ok)
    RefetchBadChunks(checksums, bytes);
  return eOS_Ok;
}

void SessionFile::RefetchBadChunks(ChunkChecksumMap& checksums, unsigned int* bytes) {
  std::vector<tUInt16> chunks;
  {
    MutexLock hold(_lock);
    // The chunk numbers are copied out because set_chunk_file takes _lock itself and erases from
    // this map, which would invalidate the iteration.
    for (const auto& entry : _downloaded_chunk_container) chunks.push_back(entry.first);
  }
  if (_log)
    _log->AppendWarning("SessionFile::restore: file id " + std::to_string(_file_id) +
                        " is recorded whole and fails its check; its chunks are checked.");
  bool found = false;
  // `|=` does not short-circuit, so one pass checks every chunk instead of stopping at the first
  // bad one.
  for (tUInt16 chunk : chunks) found |= !set_chunk_file(_file_id, chunk, 0, checksums, bytes, true);
  if (found) return;
  // Every chunk matches its record, so the records themselves are wrong: all of it again.
  set_whole_file_not_downloaded(checksums, bytes);
  // With the records gone and `verify` false, each call goes to the not-downloaded branch without
  // reading the target.
  for (tUInt16 chunk : chunks) set_chunk_file(_file_id, chunk, 0, checksums, bytes, false);
}

tFWXStatus SessionFile::Delete() {
  MutexLock hold(_lock);
  Renew();
  CloseTarget();  // the removed target's space is not held
  if (!_reuse) {
    if (_log)
      _log->AppendDebug("xxxxxxxxxxSessionFile::Delete: Deleting master file, file id =" +
                        std::to_string(_file_id));
    SessionMasterFile::Delete(_checksum, _repository, _log);
  }
  // Both families are emptied for all three states, so neither is left describing chunks the other
  // has forgotten.
  for (ChunkMap* m : {&_non_downloaded_chunk_file_container, &_downloading_chunk_file_container,
                      &_downloaded_chunk_file_container, &_non_downloaded_chunk_container,
                      &_downloading_chunk_container, &_downloaded_chunk_container})
    m->clear();
  return eOS_Ok;
}
