// The register of download sessions: it makes and owns the records that describe a session,
// names each session from its record, keeps the sessions in memory by name and the list of
// sessions stored in the repository, and brings a stored session back into memory.
//
// The tables have no lock of their own: the library's request gate keeps their users to one at a
// time. Records stay valid until the manager is destroyed, because callers keep pointers to them.
#ifndef LIBTARVO_SESSION_MANAGER_H
#define LIBTARVO_SESSION_MANAGER_H

#include <list>
#include <map>
#include <string>

#include "fwx_types.h"
#include "mymutex.h"
#include "session.h"
#include "smartpointer.h"

class BlowfishStream;
class FileLog;
struct StoredEntry;

// Copies `source` into `dst`, which holds maxlen bytes. A missing or over-long text is reported
// on standard error and never overruns the field: a missing one leaves it empty, an over-long one
// is cut to maxlen - 1 characters.
void safe_memcpy(char* dst, const char* source, int maxlen);
// The 32-bit id of a session name: 16-bit little-endian units, each shifted by its position
// modulo 16, exclusive-or'ed. 0 for null or empty.
tUInt32 create_session_id(const char* name);

class SessionManager {
 public:
  // Limits of what restore accepts of a stored file set; a new session beyond them is not saved.
  static constexpr tUInt32 kMaxStoredFiles = 3497;
  static constexpr size_t kMaxStoredFileName = 40;
  static constexpr tUInt32 kMaxStoredFileSize = 1073741824;
  static constexpr tUInt32 kMaxStoredChunks = 3496;
  // The longest formed name that fits the record's name field.
  static constexpr size_t kMaxNameLength = sizeof(session_info::session_name) - 2;

  SessionManager(const std::string& repository, FileLog* log, const std::string& reference_file);
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;
  virtual ~SessionManager();

  // Records.
  session_info* create_session_info(unsigned file_nb);
  file_set_info* create_file_set_info(unsigned file_nb);
  fwx_device_info* create_device_info(const char* device_id, const char* model,
                                      const char* commercial_reference, const char* version,
                                      tFWXUpgradeMode upgrade_mode, tFWXClientType client_type,
                                      fwx_report_info* report_info);
  // Takes a record of this manager out of its list and frees it, so a failed answer leaves none.
  virtual void remove_session_info(session_info* info);

  // Naming and registration. The name is one shared text, overwritten by the next call.
  const std::string& get_session_name(session_info* info);
  SmartPointer<Session> register_session_info(session_info* info);
  virtual int create_new_session(session_info* info);
  SmartPointer<Session> get_session(session_info* info);
  bool does_exists(session_info* info, const std::string& repository);

  // Files shared between sessions (client type 1010); the base shares nothing but loads the
  // reference file all the same.
  virtual unsigned get_file_use_count(std::string checksum);
  virtual int delete_file(std::string checksum);
  virtual tFWXStatus save_reference_Info_to_disk();
  int init_reference();

  // Deletion and clean-up.
  virtual tFWXStatus delete_session(session_info* info);
  tFWXStatus Delete(std::string name, unsigned session_id, SmartPointer<Session> session);
  // Forgets every stored session: the list and the reference file go; sessions in memory stay.
  void clear_all_session();
  // Releases the sessions in memory and every record; the manager logs nothing afterwards.
  void clean_session();
  void free_session_info_list();

  // The session backup file: one plain description with its own SHA-1, outside the list.
  tFWXStatus backup_session_info(const std::string& path, session_info* info);
  tFWXStatus restore_session_info(const std::string& path, session_info** out);
  int remove_session_info(const std::string& path);

  // The session list on disk and restore.
  tFWXStatus save_session_list(const std::string& name, const std::string& repository);
  tFWXStatus load_session_list(const std::string& name, const std::string& repository);
  int load_session_on_disk();
  void get_session_list_on_disk(unsigned* count, session_info** list);
  // 0 when the session cannot be stored, or is beyond what restore accepts.
  int save_to_disk(SmartPointer<Session> session, const std::string& repository);
  tFWXStatus restore(session_info* info, const std::string& repository,
                     SmartPointer<Session>* session, FileLog* log, bool register_only,
                     bool resume_flag);
  int save_all_session() { return 1; }
  int save_session_list_to_disk() { return 1; }

  const std::string& repository() const { return _repository; }
  // The record registered last: after a version check, the one built from its answer.
  session_info* current_session_info() const { return _current_session_info; }

 protected:
  virtual Session* create_new_session_instance(session_info* info) = 0;
  unsigned session_info_count() const {
    return static_cast<unsigned>(_session_info_records.size());
  }

  std::map<tUInt32, session_info*> _sessions_by_id;
  std::map<std::string, tUInt32> _file_use_counts;
  std::multimap<tUInt32, std::string> _session_files;
  std::list<session_info*> _session_info_records;
  std::map<std::string, SmartPointer<Session>> _live_sessions;
  session_info* _current_session_info = nullptr;
  std::map<std::string, session_info*> _disk_sessions;
  std::list<fwx_device_info*> _device_info_records;
  Mutex _reference_mutex;
  std::string _repository;
  std::string _reference_file;
  FileLog* _log;

  void Debug(const std::string& text) const;
  void Error(const std::string& text) const;

 private:
  void free_session_info(session_info* info);
  // A new record of this manager holding a stored description; null without memory.
  session_info* make_stored_record(const StoredEntry& e);
  // A record read again that equals the one `previous` gave for its name is dropped for that one.
  session_info* reuse_unchanged(session_info* fresh, session_info* previous);
  // A master file that cannot be read: its session is dropped with its files, and a new one of
  // the same file set takes its place.
  static bool Unreadable(tFWXStatus status);
  tFWXStatus start_anew(session_info* info, const std::string& name, const std::string& repository,
                        tFWXStatus status, SmartPointer<Session>* session);
  // Reads the stored file records and restores each file's state into the session.
  tFWXStatus restore_files(BlowfishStream& s, unsigned payload_size, const std::string& name,
                           const std::string& repository, Session& session, bool resume_flag);
};

class SessionManagerGeneral : public SessionManager {
 public:
  using SessionManager::SessionManager;

 protected:
  Session* create_new_session_instance(session_info* info) override;
};

class SessionManagerTollen : public SessionManager {
 public:
  using SessionManager::SessionManager;

  // A file another session holds whole is left out of the new session's download.
  int create_new_session(session_info* info) override;
  bool is_file_exsit(fwx_file* file);
  unsigned get_file_use_count(std::string checksum) override;
  int delete_file(std::string checksum) override;
  tFWXStatus save_reference_Info_to_disk() override;
  tFWXStatus delete_reference_relation(unsigned session_id);
  tFWXStatus delete_session(session_info* info) override;

 protected:
  Session* create_new_session_instance(session_info* info) override;
};

#endif  // LIBTARVO_SESSION_MANAGER_H
