// One target file of a download session: the bookkeeping of its 307200-byte chunks (not
// downloaded, downloading, downloaded, each with a failure counter), the target file in the
// repository that the chunks are written into, the whole-file and per-chunk checks, and the master
// file that carries the bookkeeping across a restart.
//
// Every chunk state is kept twice: the chunk-file maps are what the master file saves, the chunk
// maps serve selection and counts. Both change together under the object's lock.
#ifndef LIBTARVO_SESSION_FILE_H
#define LIBTARVO_SESSION_FILE_H

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>

#include "fwx_types.h"
#include "mymutex.h"

class ChunkBuffer;
class FileLog;

// MD5 text of every downloaded chunk, keyed by (file id, chunk index); the session's.
typedef std::map<std::pair<unsigned int, unsigned short>, std::string> ChunkChecksumMap;

// The path of file `name` in `repository`. File names come from the update server, so a name that
// is empty, "." or "..", or holds "/" or a control character is refused (false).
bool make_target_file_path(const std::string& repository, const std::string& name,
                           std::string* path);

class SessionFile {
 public:
  static constexpr unsigned kChunkSize = 307200;
  static constexpr unsigned kMaxChunks = 65535;  // indices are 16-bit

  // The length of chunk `chunk` of a file of `size` bytes; 0 for a chunk past the end.
  static unsigned chunk_length(unsigned size, unsigned chunk);

  SessionFile(const fwx_file* file, const std::string& repository, FileLog* log);
  SessionFile(unsigned int id, std::string name, unsigned int size, unsigned int chunk_count,
              std::string version, std::string checksum, std::string download_url,
              const std::string& repository, FileLog* log);
  SessionFile(const SessionFile&) = delete;
  SessionFile& operator=(const SessionFile&) = delete;
  ~SessionFile();

  // Every chunk below `count` (at most 65535) not downloaded with counter 0.
  bool init_chunk_file(unsigned int count, unsigned int file_id);
  unsigned get_file_size() const { return _size; }
  const std::string& get_file_name() const { return _file_name; }
  const std::string& get_repository() const { return _repository; }
  const std::string& get_checksum() const { return _checksum; }
  // The session replaces the URL once the download is authorised.
  const std::string& get_download_url() const { return _download_url; }
  void set_download_url(const std::string& url) { _download_url = url; }
  void set_reuse(bool reuse) { _reuse = reuse; }
  bool Is_resue_from_other() const { return _reuse; }

  unsigned chunk_count() const { return _chunk_count; }
  bool target_path(std::string* path) const { return TargetPath(path); }
  bool is_chunk_downloaded(tUInt16 chunk);
  // Grows whenever chunk states change otherwise than by a download (a restore, a check, a reset,
  // a new target), so that a digest read from the file before is known to be stale.
  uint64_t generation() const { return _generation.load(); }
  // True when the target is as this object last wrote it: nothing else wrote it between its
  // writes or since, as far as the file's modification time tells (a file system that keeps only
  // coarse times cannot tell, and gives false).
  bool untouched_since_written();

  bool get_none_download_chunk(std::multimap<unsigned int, unsigned short>& out);
  // Moves a not-downloaded chunk to downloading; false when it is not there.
  bool get_random_none_download_chunk_for_download(tUInt16 chunk);
  // Writes the chunk and records it downloaded; on a failed write it is not downloaded again.
  tFWXStatus report_downloaded_chunk(tUInt16 chunk, const ChunkBuffer& data,
                                     tUInt32* downloaded_bytes, tUInt32* downloaded_chunks);
  // The two halves of report_downloaded_chunk, so that connections write their chunks at once and
  // only the bookkeeping waits for the session. write_chunk saves a chunk that is not downloaded;
  // one that another connection is writing is left to it (*duplicate, 999, nothing written).
  // record_chunk then takes the write's status into the chunk maps and the counters.
  tFWXStatus write_chunk(tUInt16 chunk, const ChunkBuffer& data, bool* duplicate);
  tFWXStatus write_chunk(tUInt16 chunk, const unsigned char* bytes, unsigned length,
                         bool* duplicate);
  tFWXStatus record_chunk(tUInt16 chunk, tFWXStatus written, unsigned length,
                          tUInt32* downloaded_bytes, tUInt32* downloaded_chunks);
  tBool report_failed_chunk(tUInt16 chunk);

  unsigned get_chunk_nb();
  unsigned get_downloaded_chunk_nb();
  bool Is_download_completed();
  // The counter of a not-downloaded chunk, else -1.
  int get_error_counter(tUInt16 chunk);
  void reset_error_counter();
  bool clear_chunk_file_set();
  bool clear_non_downlaoded_container();

  // Creates the target file at its full size; without `force` a present whole file is kept.
  tFWXStatus create(bool force);
  bool is_exist();
  // Refuses (1021) a chunk outside the file or not of its chunk's length (a piece of it is never
  // recorded as the whole), and a target file too short to hold it (10008).
  tFWXStatus save_downloaded_chunk_into_file(tUInt16 chunk, const ChunkBuffer& data);
  tFWXStatus save_downloaded_chunk_into_file(tUInt16 chunk, const unsigned char* bytes,
                                             unsigned length);
  static void LogErrorFromErrno(bool fatal, const std::string& path, const std::string& text,
                                FileLog* log);

  // Whole-file SHA-1 against the checksum text (either letter case): 999 marks every chunk
  // downloaded; can_restore only checks.
  tFWXStatus check_checksum();
  tFWXStatus can_restore(std::string unused);
  // can_restore's verdict on a digest already computed (40 hex digits, either case).
  tFWXStatus judge_digest(const std::string& digest);
  // The MD5 of chunk `chunk` as it stands in the target (32 lower-case hex digits); false when it
  // cannot be read whole.
  [[nodiscard]] bool chunk_md5(unsigned chunk, std::string* md5);
  bool set_chunk_file(unsigned int file_id, unsigned short chunk, unsigned int counter,
                      ChunkChecksumMap& checksums, unsigned int* bytes, bool verify);
  void set_whole_file_not_downloaded(ChunkChecksumMap& checksums, unsigned int* bytes);
  bool save_to_disk(const std::string& repository);
  tFWXStatus restore(std::string repository, ChunkChecksumMap& checksums, unsigned int* bytes,
                     bool verify);
  tFWXStatus Delete();

 private:
  typedef std::map<tUInt16, tUInt16> ChunkMap;

  unsigned ChunkLength(unsigned chunk) const;
  bool TargetPath(std::string* path) const;
  tFWXStatus WholeFileDigest(bool upper, std::string* digest);
  void MarkDownloaded(tUInt16 chunk);
  bool ReadChunk(unsigned chunk, unsigned length, ChunkBuffer* out);
  // For a file recorded whole that fails its check: the chunks that differ from their recorded
  // digests become not downloaded, or every chunk when none differs.
  void RefetchBadChunks(ChunkChecksumMap& checksums, unsigned int* bytes);

  tUInt32 _file_id;
  std::string _file_name;
  tUInt32 _size;
  tUInt32 _chunk_count;
  std::string _version;
  std::string _checksum;
  std::string _repository;
  std::string _download_url;
  bool _reuse = false;
  // The target, opened at the first chunk written and kept for the session's writes. Writes share
  // it under `hold`; reopening or closing it waits for them.
  int TargetFd(const std::string& path, std::shared_lock<std::shared_mutex>* hold, struct stat* st);
  void CloseTarget();

  // Every write of a chunk stamps the target's modification time with the precise time of day;
  // a time that is not the last stamp at the next write or at the check means another writer.
  void WriteStamped(int fd, const unsigned char* data, unsigned length, uint64_t offset,
                    bool* written);
  void Renew() { ++_generation; }

  FileLog* _log;
  std::atomic<uint64_t> _generation{0};
  std::mutex _stamp_lock;
  bool _stamped = false;  // _stamp holds the target as last written here
  bool _changed_outside = false;
  struct stat _stamp {};
  std::shared_mutex _fd_lock;
  int _fd = -1;
  std::set<tUInt16> _writing;  // chunks a connection is writing, outside _lock
  ChunkMap _non_downloaded_chunk_file_container;
  ChunkMap _downloading_chunk_file_container;
  ChunkMap _downloaded_chunk_file_container;
  ChunkMap _non_downloaded_chunk_container;
  ChunkMap _downloading_chunk_container;
  ChunkMap _downloaded_chunk_container;
  Mutex _lock;
};

#endif  // LIBTARVO_SESSION_FILE_H
