/*
 * Keeps the chunk states of one target file and writes the chunks into it. A chunk starts as not
 * downloaded, moves to downloading when the session hands it out, and ends as downloaded or goes
 * back after a failure, carrying its failure counter along. Incoming bytes pass through
 * write_chunk, which writes without holding the state lock, and then record_chunk, which turns the
 * result into a state change. The target must have been created at full size first, since chunk
 * writes neither create nor lengthen it. The session calls in here while holding its own mutex, so
 * code under this object's lock must not wait for the session.
 */
#include "session_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "chunkbuffer.h"
#include "filelog.h"

namespace {

// A broken invariant of the two map sets is a programming error: log it and stop.
[[noreturn]] void InternalError(FileLog* log, bool fatal, const std::string& text) {
  if (log) fatal ? log->AppendFatal(text) : log->AppendError(text);
  // The assert stops debug builds here with a message; where asserts are compiled out, abort still
  // ends the process, which the noreturn promise needs.
  assert(!"inconsistent chunk maps");
  std::abort();
}

// The record's text fields have a fixed size and may fill it without a terminating zero, so the
// scan stops at the capacity.
std::string Text(const char* field, size_t capacity) {
  return std::string(field, strnlen(field, capacity));
}

// Lets a unique_ptr close the file on each early return.
struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};

}  // namespace

bool make_target_file_path(const std::string& repository, const std::string& name,
                           std::string* path) {
  if (name.empty() || name == "." || name == "..") return false;
  // Reading the bytes as unsigned lets those from 0x80 up, as in UTF-8 names, pass; as signed
  // values they would be negative and count as control characters. The path is assigned only after
  // every byte has passed, so on false it is left as it was.
  for (unsigned char c : name)
    if (c == '/' || c < 0x20 || c == 0x7F) return false;
  *path = repository + "/" + name;
  return true;
}

SessionFile::SessionFile(const fwx_file* file, const std::string& repository, FileLog* log)
    : SessionFile(file->file_id, Text(file->filename, sizeof(file->filename)), file->size,
                  file->nb_chunk, Text(file->version, sizeof(file->version)),
                  Text(file->checksum, sizeof(file->checksum)),
                  Text(file->download_url, sizeof(file->download_url)), repository, log) {}

SessionFile::SessionFile(unsigned int id, std::string name, unsigned int size,
                         unsigned int chunk_count, std::string version, std::string checksum,
                         std::string download_url, const std::string& repository, FileLog* log)
    : _file_id(id),
      _file_name(std::move(name)),
      _size(size),
      _chunk_count(chunk_count),
      _version(std::move(version)),
      _checksum(std::move(checksum)),
      _repository(repository),
      _download_url(std::move(download_url)),
      _log(log) {
  init_chunk_file(_chunk_count, _file_id);
}

SessionFile::~SessionFile() { CloseTarget(); }

bool SessionFile::init_chunk_file(unsigned int count, unsigned int) {
  MutexLock hold(_lock);
  Renew();
  // The cap keeps the cast to 16 bits from wrapping. The highest index is 65534, which leaves
  // 0xFFFF free as the value Session::HandOut gives for no chunk.
  for (unsigned i = 0; i < count && i < kMaxChunks; ++i) {
    _non_downloaded_chunk_file_container[static_cast<tUInt16>(i)] = 0;
    _non_downloaded_chunk_container[static_cast<tUInt16>(i)] = 0;
  }
  return true;
}

bool SessionFile::get_none_download_chunk(std::multimap<unsigned int, unsigned short>& out) {
  MutexLock hold(_lock);
  // Adds to the list without clearing it, because ApplyFileMask collects the chunks of several
  // files in one. The multimap accepts equal pairs, so a second call without clearing would list
  // each chunk twice.
  for (const auto& entry : _non_downloaded_chunk_container) out.emplace(_file_id, entry.first);
  return true;
}

namespace {

// Takes a chunk out of one state (both maps); false when it is in neither map.
bool Take(std::map<tUInt16, tUInt16>& file_map, std::map<tUInt16, tUInt16>& map, tUInt16 chunk,
          tUInt16* counter, FileLog* log) {
  auto in_file = file_map.find(chunk);
  auto in_map = map.find(chunk);
  // Being in neither map is an ordinary answer that lets the caller try another state, and the
  // counter is then left alone. Being in just one map means the pair has drifted apart, which ends
  // the process.
  if (in_file == file_map.end() && in_map == map.end()) return false;
  if (in_file == file_map.end() || in_map == map.end())
    InternalError(log, true,
                  "SessionFile: chunk " + std::to_string(chunk) + " is in only one map of a pair.");
  *counter = in_file->second;
  file_map.erase(in_file);
  map.erase(in_map);
  return true;
}

// Tests for a state without changing it, and holds the two maps to the same agreement as Take.
bool InBoth(const std::map<tUInt16, tUInt16>& file_map, const std::map<tUInt16, tUInt16>& map,
            tUInt16 chunk, FileLog* log) {
  bool a = file_map.count(chunk) != 0, b = map.count(chunk) != 0;
  if (a != b)
    InternalError(log, true,
                  "SessionFile: chunk " + std::to_string(chunk) + " is in only one map of a pair.");
  return a;
}

}  // namespace

// The caller picks the chunk; nothing is chosen at random here. HandOut has already dropped the
// chunk from its pending list, so after false it is not offered from there again unless something
// puts it back.
bool SessionFile::get_random_none_download_chunk_for_download(tUInt16 chunk) {
  MutexLock hold(_lock);
  if (_non_downloaded_chunk_container.empty()) return false;
  tUInt16 counter = 0;
  if (Take(_non_downloaded_chunk_file_container, _non_downloaded_chunk_container, chunk, &counter,
           _log)) {
    // The counter moves with the chunk, so failures add up over hand-outs: a chunk that failed
    // twice goes out with 2 and comes back from the next failure with 3.
    _downloading_chunk_container[chunk] = counter;
    _downloading_chunk_file_container[chunk] = counter;
    return true;
  }
  // A chunk that has already moved on is a plain refusal. One found in no state at all was never
  // part of this file's set, and that ends the process.
  if (_downloading_chunk_container.count(chunk) || _downloaded_chunk_container.count(chunk))
    return false;
  InternalError(_log, false,
                "------------- EROR, has no this chunk!  file id =" + std::to_string(_file_id) +
                    "chunk id =" + std::to_string(chunk));
}

tFWXStatus SessionFile::report_downloaded_chunk(tUInt16 chunk, const ChunkBuffer& data,
                                                tUInt32* downloaded_bytes,
                                                tUInt32* downloaded_chunks) {
  bool duplicate = false;
  tFWXStatus written = write_chunk(chunk, data, &duplicate);
  // The connection that is writing the other copy records the chunk, so recording it here as well
  // would take it out of _writing too early.
  if (duplicate) return eOS_Ok;
  return record_chunk(chunk, written, data.content_size(), downloaded_bytes, downloaded_chunks);
}

tFWXStatus SessionFile::write_chunk(tUInt16 chunk, const ChunkBuffer& data, bool* duplicate) {
  return write_chunk(chunk, data.Content(), data.content_size(), duplicate);
}

// Unless this reports a duplicate, record_chunk must follow, also after a failed write. Otherwise
// the chunk stays in _writing and each later copy is turned away as a duplicate.
tFWXStatus SessionFile::write_chunk(tUInt16 chunk, const unsigned char* bytes, unsigned length,
                                    bool* duplicate) {
  {
    // The downloaded test and the insertion into _writing share one hold of the lock, so two
    // connections cannot both claim a chunk. The lock is released before the disk write, which
    // leaves the bookkeeping open to other threads.
    MutexLock hold(_lock);
    *duplicate = false;
    // A chunk on disk is not written again; record_chunk finds it downloaded.
    if (InBoth(_downloaded_chunk_file_container, _downloaded_chunk_container, chunk, _log))
      return eOS_Ok;
    // A chunk handed out again near the end may come twice: the copy being written is kept.
    *duplicate = !_writing.insert(chunk).second;
    if (*duplicate) return eOS_Ok;
  }
  if (_log)
    _log->AppendDebug("SessionFile::ReportDownloadedChunk try to save fileid= " +
                      std::to_string(_file_id) + ", chunkid= " + std::to_string(chunk) + " !");
  return save_downloaded_chunk_into_file(chunk, bytes, length);
}

tFWXStatus SessionFile::record_chunk(tUInt16 chunk, tFWXStatus written, unsigned length,
                                     tUInt32* downloaded_bytes, tUInt32* downloaded_chunks) {
  MutexLock hold(_lock);
  // Done under the same lock as the state change, so another copy finds the chunk either still
  // being written or already in its new state.
  _writing.erase(chunk);
  // A copy that arrives after the chunk was recorded returns here and leaves the totals alone, so
  // its bytes are not counted twice.
  if (InBoth(_downloaded_chunk_file_container, _downloaded_chunk_container, chunk, _log))
    return eOS_Ok;
  std::string id = "(fileid=" + std::to_string(_file_id) + ", chunkid=" + std::to_string(chunk);
  tUInt16 counter = 0;
  // Downloading is tried first, but a chunk can arrive while marked not downloaded. If chunk 7 is
  // out on two connections and one reports failure, it goes back with counter 1; the other
  // connection's copy is then taken from there.
  if (!Take(_downloading_chunk_file_container, _downloading_chunk_container, chunk, &counter,
            _log) &&
      !Take(_non_downloaded_chunk_file_container, _non_downloaded_chunk_container, chunk, &counter,
            _log))
    InternalError(
        _log, true,
        "SessionFile::Internal Error 006: Chunk " + id + ") cannot be found in any place!");
  if (written == eOS_Ok) {
    if (_log) _log->AppendDebug("SessionFile::ReportDownloadedChunk" + id + ") good!");
    _downloaded_chunk_file_container[chunk] = 0;
    _downloaded_chunk_container[chunk] = 0;
    *downloaded_bytes += length;
    *downloaded_chunks += 1;
  } else {
    if (_log)
      _log->AppendFatal("SessionFile::ReportDownloadedChunk: Chunk " + id +
                        ") failed to be saved on disk with reason " + std::to_string(written) +
                        "!");
    // A failed disk write puts the chunk back with its counter unchanged; report_failed_chunk is
    // what raises it.
    _non_downloaded_chunk_file_container[chunk] = counter;
    _non_downloaded_chunk_container[chunk] = counter;
  }
  return written;
}

tBool SessionFile::report_failed_chunk(tUInt16 chunk) {
  MutexLock hold(_lock);
  // When a chunk was handed out twice, one copy may fail after the other was saved. That failure
  // must not undo the saved one.
  if (InBoth(_downloaded_chunk_file_container, _downloaded_chunk_container, chunk, _log)) return 1;
  tUInt16 counter = 0;
  // Only a chunk in downloading is charged. If two connections fail the same chunk, the first
  // report moves it back and the second finds nothing to count.
  if (Take(_downloading_chunk_file_container, _downloading_chunk_container, chunk, &counter,
           _log)) {
    // Stops at 65535, since one more would wrap the 16-bit counter to 0 and make the chunk look as
    // if it had not failed.
    if (counter < 0xFFFF) ++counter;
    _non_downloaded_chunk_file_container[chunk] = counter;
    _non_downloaded_chunk_container[chunk] = counter;
  }
  return 1;
}

// A chunk is in one state at a time, so the sum counts none twice: 3 waiting, 2 in flight and 5
// done give 10. A file marked as reused reports 0.
unsigned SessionFile::get_chunk_nb() {
  unsigned n;
  {
    MutexLock hold(_lock);
    n = static_cast<unsigned>(_non_downloaded_chunk_container.size() +
                              _downloading_chunk_container.size() +
                              _downloaded_chunk_container.size());
  }
  return _reuse ? 0 : n;
}

unsigned SessionFile::get_downloaded_chunk_nb() {
  MutexLock hold(_lock);
  return _reuse ? 0 : static_cast<unsigned>(_downloaded_chunk_container.size());
}

bool SessionFile::Is_download_completed() {
  MutexLock hold(_lock);
  // Also true when no chunk is tracked at all, as after the maps are cleared, so it does not by
  // itself show that data arrived.
  return _non_downloaded_chunk_container.empty() && _downloading_chunk_container.empty();
}

int SessionFile::get_error_counter(tUInt16 chunk) {
  MutexLock hold(_lock);
  auto it = _non_downloaded_chunk_container.find(chunk);
  // A chunk in flight gives -1 too, so its count can be read only once report_failed_chunk has put
  // it back.
  return it == _non_downloaded_chunk_container.end() ? -1 : it->second;
}

void SessionFile::reset_error_counter() {
  MutexLock hold(_lock);
  // Chunks in flight keep their counters and bring them back if they fail.
  for (auto& entry : _non_downloaded_chunk_container) entry.second = 0;
  for (auto& entry : _non_downloaded_chunk_file_container) entry.second = 0;
}

bool SessionFile::clear_chunk_file_set() {
  MutexLock hold(_lock);
  Renew();
  for (ChunkMap* m : {&_non_downloaded_chunk_file_container, &_downloading_chunk_file_container,
                      &_downloaded_chunk_file_container, &_non_downloaded_chunk_container,
                      &_downloading_chunk_container, &_downloaded_chunk_container})
    m->clear();
  return true;
}

// Downloaded chunks stay recorded. No transfer may still be running: its chunk would be in no map,
// and record_chunk ends the process for such a chunk. The same goes for clear_chunk_file_set.
bool SessionFile::clear_non_downlaoded_container() {
  MutexLock hold(_lock);
  Renew();
  for (ChunkMap* m : {&_non_downloaded_chunk_file_container, &_downloading_chunk_file_container,
                      &_non_downloaded_chunk_container, &_downloading_chunk_container})
    m->clear();
  return true;
}

unsigned SessionFile::chunk_length(unsigned size, unsigned chunk) {
  // The product is taken in 64 bits because chunk 14000 already starts at 4300800000, beyond 32
  // bits. In a file of 1000000 bytes, chunks 0 to 2 have 307200 bytes, chunk 3 starts at 921600
  // and has 78400, and chunk 4 has 0.
  uint64_t start = uint64_t{chunk} * kChunkSize;
  if (start >= size) return 0;
  return static_cast<unsigned>(std::min<uint64_t>(kChunkSize, size - start));
}

unsigned SessionFile::ChunkLength(unsigned chunk) const { return chunk_length(_size, chunk); }

bool SessionFile::TargetPath(std::string* path) const {
  if (make_target_file_path(_repository, _file_name, path)) return true;
  if (_log)
    _log->AppendError("SessionFile: refusing the file name of file id " + std::to_string(_file_id) +
                      ": it would leave the repository.");
  return false;
}

tFWXStatus SessionFile::create(bool force) {
  std::string path;
  if (!TargetPath(&path)) return eOS_FunctionParameterError;
  if (!force && is_exist()) return eOS_Ok;
  Renew();
  {
    // The old stamp describes the file about to be emptied. Kept, it would make the first chunk
    // write take this object's own truncation for another writer.
    std::lock_guard stamp(_stamp_lock);
    _stamped = false;
  }
  tFWXStatus status = smart_create_dir(_repository);
  if (status != eOS_Ok) {
    std::string text = "SessionFile::create: Failed to create directory '" + _repository +
                       "' due to error " + std::to_string(errno) + ".";
    if (_log) status > eOS_FatalError ? _log->AppendFatal(text) : _log->AppendError(text);
    return status;
  }
  // This mode empties an existing file in place, so a descriptor already held in _fd still refers
  // to the target.
  FILE* f = fopen(path.c_str(), "wb+");
  if (!f) {
    if (_log) _log->AppendDebug("SessionFile::create: create file " + path + " fail!");
    status = errno_to_fwxstatus();
    LogErrorFromErrno(true, path, "Failed to create file", _log);
    return status;
  }
  std::unique_ptr<FILE, FileCloser> file(f);
  // Writing one byte at the last position gives the file its full length: for 1000 bytes it seeks
  // to 999. The skipped part reads as zeros until chunks fill it.
  if (fseeko(f, static_cast<off_t>(_size) - 1, SEEK_SET) != 0) {
    if (_log)
      _log->AppendDebug("SessionFile::create: fseek file size error with error code :" +
                        std::to_string(errno));
    status = errno_to_fwxstatus();
    LogErrorFromErrno(true, path, "Failed to fseek for add empty size", _log);
    return status;
  }
  // The closing flush is where a full disk shows, so it counts as part of the write.
  if (fputc(' ', f) == EOF || fclose(file.release()) != 0) {
    if (_log)
      _log->AppendDebug("SessionFile::create: writhe space for size with error code :" +
                        std::to_string(errno));
    status = errno_to_fwxstatus();
    LogErrorFromErrno(true, path, "Failed to write ", _log);
    return status;
  }
  if (_log) _log->AppendDebug("SessionFile::create: create file :" + path + " ok!");
  return eOS_Ok;
}

bool SessionFile::is_exist() {
  std::string path;
  if (!TargetPath(&path)) return false;
  std::unique_ptr<FILE, FileCloser> f(fopen(path.c_str(), "r"));
  if (!f) return false;
  if (fseeko(f.get(), 0, SEEK_END) != 0) return false;
  off_t length = ftello(f.get());
  // Compares the length only. Since create sets the full length at once, a match says nothing
  // about which chunks have arrived.
  if (length != static_cast<off_t>(_size)) {
    if (_log)
      _log->AppendDebug(" SessionFile::is_exist--------size not equal!size=" +
                        std::to_string(length) + ", _size=" + std::to_string(_size) + "\n");
    return false;
  }
  return true;
}

// Returns with the shared lock held through hold, which keeps other threads from closing the
// descriptor; the caller must keep hold alive until it has finished with it. On success st
// describes the open target as it is now.
int SessionFile::TargetFd(const std::string& path, std::shared_lock<std::shared_mutex>* hold,
                          struct stat* st) {
  // A target removed or replaced since it was opened would take the chunks unseen.
  auto usable = [&] { return _fd >= 0 && fstat(_fd, st) == 0 && st->st_nlink > 0; };
  *hold = std::shared_lock(_fd_lock);
  if (usable()) return _fd;
  // A shared lock cannot be turned into an exclusive one, so it is dropped first. Another thread
  // may reopen the target in that gap, hence the second test before closing anything.
  hold->unlock();
  {
    std::unique_lock reopen(_fd_lock);
    if (!usable()) {
      if (_fd >= 0) close(_fd);
      // Opened without the create flag, so a missing target stays missing and the write fails with
      // eOS_FileNotFoundError.
      _fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    }
  }
  hold->lock();
  // Tested again because the target can change between the two locks, and to fill st from the
  // descriptor in use.
  return usable() ? _fd : -1;
}

void SessionFile::CloseTarget() {
  std::unique_lock hold(_fd_lock);
  if (_fd >= 0) close(_fd);
  // Makes the next write reopen the target; the old number may by then belong to another file.
  _fd = -1;
}

tFWXStatus SessionFile::save_downloaded_chunk_into_file(tUInt16 chunk, const ChunkBuffer& data) {
  return save_downloaded_chunk_into_file(chunk, data.Content(), data.content_size());
}

tFWXStatus SessionFile::save_downloaded_chunk_into_file(tUInt16 chunk, const unsigned char* bytes,
                                                        unsigned length) {
  std::string path;
  if (!TargetPath(&path)) return eOS_FunctionParameterError;
  if (chunk >= _chunk_count || length != ChunkLength(chunk)) {
    if (_log)
      _log->AppendError("SessionFile::save_downloaded_chunk_into_file: refusing " +
                        std::to_string(length) + " bytes for chunk " + std::to_string(chunk) +
                        " of file id " + std::to_string(_file_id) + ".");
    return eOS_FunctionParameterError;
  }
  std::shared_lock<std::shared_mutex> hold;
  struct stat st;
  int fd = TargetFd(path, &hold, &st);
  if (fd < 0) return eOS_FileNotFoundError;
  uint64_t offset = uint64_t{chunk} * kChunkSize;
  // A target cut short since it was created is refused rather than grown by the write.
  if (static_cast<uint64_t>(st.st_size) < offset + length) {
    if (_log)
      _log->AppendError("SessionFile::save_downloaded_chunk_into_file: '" + path +
                        "' is too short for chunk " + std::to_string(chunk) + ".");
    return eOS_OtherFileSystemError;
  }
  // No flush: after a power cut the chunk may be recorded but not on disk; the whole-file check
  // then refuses the file and the chunks that differ from their records are fetched again.
  bool written = false;
  WriteStamped(fd, bytes, length, offset, &written);
  if (!written) {
    tFWXStatus status = errno_to_fwxstatus();
    LogErrorFromErrno(true, path, "Failed to write chunk " + std::to_string(chunk) + " to", _log);
    return status;
  }
  return eOS_Ok;
}

namespace {

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Device and inode reveal a file swapped in under the same name; size and time reveal a change to
// the same file.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         SameTime(a.st_mtim, b.st_mtim);
}

}  // namespace

void SessionFile::WriteStamped(int fd, const unsigned char* data, unsigned length, uint64_t offset,
                               bool* written) {
  // Comparing, writing and stamping form one step under this lock. If another thread's write fell
  // in between, its new modification time would be taken for an outside change.
  std::lock_guard hold(_stamp_lock);
  struct stat now_st;
  if (_stamped && (fstat(fd, &now_st) != 0 || !SameFile(now_st, _stamp))) {
    if (!_changed_outside && _log)
      _log->AppendWarning("SessionFile: the target of file id " + std::to_string(_file_id) +
                          " was changed by another writer; it will be read whole at its check.");
    // Stays set through later writes, so a fresh stamp cannot hide an earlier outside change.
    _changed_outside = true;
  }
  *written = FileBuffer::WriteAt(fd, data, length, offset);
  // The access time is left alone and only the modification time is set. If the file system keeps
  // whole seconds, 12.345 reads back as 12.000, _stamped becomes false, and the next write has
  // nothing to compare with.
  timespec times[2] = {{0, UTIME_OMIT}, {}};
  clock_gettime(CLOCK_REALTIME, &times[1]);
  // A file system that rounds the time cannot tell a later write in the same tick from this one.
  _stamped =
      futimens(fd, times) == 0 && fstat(fd, &_stamp) == 0 && SameTime(_stamp.st_mtim, times[1]);
}

bool SessionFile::untouched_since_written() {
  std::string path;
  if (!TargetPath(&path)) return false;
  struct stat st;
  // Looks the file up by path rather than through _fd, so a different file now under that name is
  // noticed.
  if (stat(path.c_str(), &st) != 0) return false;
  std::lock_guard hold(_stamp_lock);
  // False as well before this object has written a chunk, since there is no stamp yet.
  return _stamped && !_changed_outside && SameFile(st, _stamp);
}

bool SessionFile::is_chunk_downloaded(tUInt16 chunk) {
  MutexLock hold(_lock);
  return _downloaded_chunk_container.count(chunk) != 0;
}

void SessionFile::LogErrorFromErrno(bool fatal, const std::string& path, const std::string& text,
                                    FileLog* log) {
  FileBuffer::LogErrorFromErrno(fatal, path, text, log);
}
