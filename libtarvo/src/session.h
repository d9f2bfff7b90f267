// One download session: the files of one file set, the session-wide chunk containers from which
// the download manager hands chunks to the connections, and the chunk-info file that keeps the
// MD5 of every downloaded chunk so that a download survives a restart.
//
// Lock order: the session's lock before the lock of one of its session files, never the reverse.
#ifndef LIBTARVO_SESSION_H
#define LIBTARVO_SESSION_H

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fwx_types.h"
#include "mymutex.h"
#include "session_file.h"
#include "sessionmasterfile.h"
#include "smartpointer.h"

class ChunkBuffer;
class DigestRider;
class FileLog;
class SessionManager;

class Session {
 public:
  // Backups of the chunk-info file are named by the character of the progress step (0 to 50).
  static constexpr char kBackupSuffixes[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNO";
  static constexpr unsigned kLastStep = sizeof(kBackupSuffixes) - 2;  // 50
  static constexpr unsigned kStepPerMille = 20;
  static constexpr unsigned kKeptBackups = 5;
  static constexpr unsigned kHeaderSize = 20;
  static constexpr unsigned kRecordSize = 38;
  static constexpr tUInt32 kUncounted = 0xFFFFFFFF;

  // A file set that repeats a file id, or announces files it does not carry, is refused: the
  // session then holds no file and file_set_status() says why; the maker must drop it.
  Session(session_info* info, SessionManager* manager, const std::string& repository, FileLog* log);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  virtual ~Session();

  static void set_repository(const std::string& repository);
  static void set_file_log(FileLog* log);
  tFWXStatus file_set_status() const { return _file_set_status; }
  // eOS_Ok, or why the file set cannot make a session (a repeated id, files announced and not
  // carried); the version answer is refused with it.
  static tFWXStatus CheckFileSet(const file_set_info* set, FileLog* log);
  SessionManager* get_session_manager() const { return _session_manager; }
  // Set until the session manager restores the session from its master file.
  bool is_new_session() const { return _new_session; }
  void set_new_session(bool value) { _new_session = value; }

  // File set.
  session_info* get_session_info() const { return _session_info; }
  const char* get_session_name() const { return _session_info->session_name; }
  unsigned GetFileNb() const { return static_cast<unsigned>(_sw_file_list.size()); }
  SWFile* GetFile(unsigned index) const;
  int GetPos(unsigned file_id, unsigned short chunk) const;
  // Size and download path of a file; 0 and empty for an id outside the file set.
  unsigned get_file_size(unsigned file_id) const;
  const std::string& get_file_url(unsigned file_id) const;
  // 0 for an unknown id. The record's download_url keeps its terminator: a longer URL is cut.
  int set_file_url(unsigned file_id, const std::string& url);

  // Download mask: one byte per record of the file set; 0 means the file is reused, not fetched.
  unsigned IsFileFiltered(unsigned file_id, const tUInt8* mask) const;
  int set_file_mask(unsigned file_id, unsigned char value);

  // Progress and completion.
  bool IsDownloadCompleted();
  unsigned get_remain_chunks_num(unsigned short* kind);
  void GetDownloadedDataStatus(unsigned* total, unsigned* downloaded);
  int DownloadStatus();  // tenths of a percent of the file set's chunks
  bool check_all_files_ok(unsigned short* bad);

  // Target files.
  SmartPointer<SessionFile> get_session_file_to_create(unsigned index, bool* need_create);
  tFWXStatus create_target_files();

  // Chunk hand-out and reports.
  void ApplyFileMask(const tUInt8* mask);
  int GetChunksForDownload(unsigned* file_id, unsigned short* chunk);
  int GetRandomChunkForDownload(unsigned* file_id, unsigned short* chunk);
  static void resset_download_repeat_time() { download_time = 1; }
  static tUInt16 download_repeat_time() { return download_time.load(); }
  // What a connection does with a chunk it received: writes it into the target file and counts it
  // downloaded, and leaves its digest and its record in the chunk-info file to the digest rider.
  // The result is the write's, or a record failure of an earlier chunk not yet reported.
  tFWXStatus AcceptDownloadedChunk(unsigned file_id, unsigned short chunk, const ChunkBuffer& data);
  // The same from the received bytes, where they are: no copy on the connection's path.
  tFWXStatus AcceptDownloadedChunk(unsigned file_id, unsigned short chunk,
                                   const unsigned char* bytes, unsigned length);
  // AcceptDownloadedChunk, then waits until the chunk is recorded; a failed record is reported.
  tFWXStatus ReportDownloadedChunk(unsigned file_id, unsigned short chunk, const ChunkBuffer& data);
  // Waits until every chunk accepted so far is recorded; the first record failure not yet
  // reported, whose chunk is pending again, else 999.
  tFWXStatus FinishRecords();
  int ReportFailedChunk(unsigned file_id, unsigned short chunk);
  int GetErrorCounter(unsigned file_id, unsigned short chunk);
  void ResetErrorCounter();
  int remove_from_downloading_list(unsigned file_id, unsigned short chunk);
  int remove_from_none_download_list(unsigned file_id, unsigned short chunk);

  // Chunk-info file.
  tFWXStatus save_downloaded_chunk_checksum(unsigned file_id, unsigned short chunk,
                                            const ChunkBuffer& data, bool add);
  // The same with the chunk's MD5 as 32 lower-case hex digits.
  tFWXStatus save_downloaded_chunk_checksum(unsigned file_id, unsigned short chunk,
                                            const std::string& md5, bool add);
  tFWXStatus read_downloaded_chunks();
  virtual tFWXStatus set_session_file(unsigned file_id, const std::string& repository, bool flag);
  const std::string& chunk_info_file() const { return _chunk_info_file; }
  std::string backup_file(unsigned step) const;

  // Saving and deletion. SaveToDisk writes the master file that describes the file set (name,
  // reserved value, file count, description, then id, name, size, chunk count, version and
  // checksum of each file) and every file's state file; true when all were written. Delete
  // removes the session's state files, chunk-info file and backups and master file, never its
  // target files, and empties the session; always 999.
  bool SaveToDisk(const std::string& name, const std::string& repository);
  virtual tFWXStatus Delete(std::string master_name);

 protected:
  typedef std::pair<unsigned, unsigned short> ChunkKey;

  // Empties the file container and the pending, in-flight and not-downloaded lists.
  void ClearChunkContainers();

  int AddFile(fwx_file* file);
  SessionFile* FindFile(unsigned file_id) const;
  int FilePosition(unsigned file_id) const;
  int HandOut(bool random, unsigned* file_id, unsigned short* chunk);
  // The digest rider's record of one chunk; a chunk that cannot be recorded is pending again.
  tFWXStatus RecordDigest(unsigned file_id, unsigned short chunk, const std::string& md5);
  // Writes the chunk-info file with the chunks written so far; the backups follow the digests.
  [[nodiscard]] tFWXStatus NoteWrittenChunks();
  // The chunks of `file` a stopped download wrote and left undigested, digested from the target
  // and recorded as downloaded; before the file is restored.
  void AdoptWrittenChunks(unsigned file_id, SessionFile* file);
  std::string InfoContent() const;
  // Writes `content` over `path` from its start; `keep` leaves it open for the next record (the
  // chunk-info file), else it is closed (a backup).
  tFWXStatus WriteInfoFile(const std::string& path, const std::string& content, const char* what,
                           bool keep) const;
  int InfoFd(const std::string& path, bool keep) const;
  void CloseInfoFile() const;
  // 1 the candidate was read (or reading it failed inside its records); 0 try a backup.
  bool ReadInfoFile(const std::string& path, tFWXStatus* result);
  unsigned RecordedBytes() const;

  static std::string _repository;
  static FileLog* _filelog;
  // Shared by every connection thread of the running download.
  static std::atomic<tUInt16> download_time;

  std::map<unsigned, SmartPointer<SessionFile>> _file_container;
  std::list<unsigned> _non_downloaded_file_list;
  std::multimap<unsigned, unsigned short> _non_downloaded_chunk_contaier;
  std::map<ChunkKey, tUInt16> _downloading_list;
  ChunkChecksumMap _chunk_checksum_container;
  // Chunks in their target and counted, whose digest is still to come: the chunk-info file names
  // them, so that a download stopped before their digests knows them at the restart.
  std::set<ChunkKey> _written_chunks;
  Mutex _mutex;
  std::vector<SmartPointer<SWFile>> _sw_file_list;
  tUInt32 _total_file_set_size = 0;
  tUInt32 _downloaded_data_size = 0;
  tUInt32 _total_nb_of_chunk = kUncounted;
  tUInt32 _nb_of_downloaded_chunk = kUncounted;
  tUInt32 suf_index = 0;
  std::list<tUInt32> _backup_list;
  bool _new_session = true;
  session_info* _session_info;
  SessionManager* _session_manager;
  std::string _chunk_info_file;
  mutable int _info_fd = -1;  // the chunk-info file while the session records chunks
  // Held by a write of the chunk-info file and its backups, taken before _mutex and never while
  // holding it.
  std::mutex _info_writer;
  tFWXStatus _file_set_status = eOS_Ok;
  // Last member: its threads end before the rest of the session goes.
  std::unique_ptr<DigestRider> _rider;
};

// The session of every client type but 1010: Session as it stands.
class sessionGeneral : public Session {
 public:
  using Session::Session;
};

// The session of client type 1010, whose target files other sessions may share through the
// session manager's use counts: only files no other session uses are given up at deletion, and a
// file restored while deselected and incomplete is selected again.
class sessionTollen : public Session {
 public:
  using Session::Session;
  tFWXStatus Delete(std::string master_name) override;
  tFWXStatus set_session_file(unsigned file_id, const std::string& repository, bool flag) override;
};

#endif  // LIBTARVO_SESSION_H
