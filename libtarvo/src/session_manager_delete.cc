// Deleting one session, forgetting every stored session, and releasing the records.
#include <cstdlib>
#include <cstring>

#include "filelog.h"
#include "session_manager.h"
#include "sessionmasterfile.h"

// Deletes single sessions, empties the stored state and frees the records behind both. A single
// deletion goes through Delete, which handles the session's files, the stored list, the in-memory
// maps and the reference data in turn. clear_all_session empties the stored list and the reference
// data, while clean_session drops only what is in memory. Live sessions are released before the
// records, because a session reads its session_info through a plain pointer.
SessionManager::~SessionManager() {
  // The library runs clean_session before destroying the manager; anything left goes here.
  _live_sessions.clear();
  free_session_info_list();
}

// The device record is not freed here, since free_session_info_list releases devices from their
// own list. The inner arrays go first because their sizes and pointers are read from the set. A
// null info is not accepted.
void SessionManager::free_session_info(session_info* info) {
  if (file_set_info* set = info->file_set_info) {
    if (set->file_mask) memset(set->file_mask, 0, set->file_nb);
    std::free(set->file_mask);
    if (set->file_list) memset(set->file_list, 0, set->file_nb * sizeof(fwx_file));
    std::free(set->file_list);
    memset(set, 0, sizeof(*set));
    std::free(set);
  }
  memset(info, 0, sizeof(*info));
  std::free(info);
}

void SessionManager::free_session_info_list() {
  for (session_info* info : _session_info_records) free_session_info(info);
  _session_info_records.clear();
  for (fwx_device_info* device : _device_info_records) {
    memset(device, 0, sizeof(*device));
    std::free(device);
  }
  _device_info_records.clear();
}

tFWXStatus SessionManager::delete_session(session_info* info) {
  if (!info) return eOS_FileNotFoundError;
  std::string name = get_session_name(info);
  return Delete(name, create_session_id(name.c_str()), get_session(info));
}

tFWXStatus SessionManagerTollen::delete_session(session_info* info) {
  if (!info) return eOS_FileNotFoundError;
  Error("SessionManagerTollen::delete session.....'\n");
  std::string name = get_session_name(info);
  tUInt32 id = create_session_id(name.c_str());
  // References go first, so the session's own deletion sees the lowered use counts.
  delete_reference_relation(id);
  return Delete(name, id, get_session(info));
}

// With a null session only the lists and reference data change. The result is eOS_Ok whatever the
// single steps report.
tFWXStatus SessionManager::Delete(std::string name, unsigned session_id,
                                  SmartPointer<Session> session) {
  Debug("SessionManager::Delete(" + _repository + ") starts!\n");
  Debug("SessionManager::Delete: name='" + name + "'!\n");
  if (session) session->Delete(name);
  // The list is reloaded so that the erase applies to what is stored now; it is written back only
  // if the name was in it.
  load_session_list(_repository, _repository);
  if (_disk_sessions.erase(name) > 0) {
    Debug("SessionManager::Delete: Found session '" + name + "' from disk list and erasing it!\n");
    save_session_list(_repository, _repository);
  }
  if (_live_sessions.erase(name) > 0)
    Debug("SessionManager::Delete: Found session '" + name + "' from map  and erasing it!\n");
  if (_sessions_by_id.erase(session_id) > 0)
    Debug("SessionManager::Delete: Found session '" + name + "' from map  and erasing it!\n");
  save_reference_Info_to_disk();
  return eOS_Ok;
}

void SessionManager::clear_all_session() {
  _disk_sessions.clear();
  // Saving the now empty map makes save_session_list delete the list file.
  save_session_list(_repository, _repository);
  _sessions_by_id.clear();
  _session_files.clear();
  _file_use_counts.clear();
  SessionMasterFile::Delete(_reference_file, _repository, _log);
}

// Touches no file, so the stored sessions can be loaded again later.
void SessionManager::clean_session() {
  _live_sessions.clear();
  free_session_info_list();
  _current_session_info = nullptr;
  _log = nullptr;
  _repository.clear();
  _disk_sessions.clear();
}
