// The session list in the repository, storing a new session, and restoring a stored one.
#include <cstring>
#include <memory>
#include <vector>

#include "blowfishstream.h"
#include "filelog.h"
#include "session_manager.h"
#include "session_record_io.h"
#include "sessionmasterfile.h"
#include "smartarrpointer.h"

namespace {

// A damaged or foreign list may announce any count: more sessions than a device ever keeps is
// taken as damage, so a reload never allocates without bound.
constexpr tUInt32 kMaxListEntries = 1024;

}  // namespace

// Turns a parsed entry into a session_info, and returns null only if the record itself cannot be
// created. A missing file set shows as a null file_set_info, which callers must check. The loop
// relies on ReadStoredEntry having sized files and masks to file_nb.
session_info* SessionManager::make_stored_record(const StoredEntry& e) {
  session_info* record = create_session_info(0);
  if (!record) return nullptr;
  safe_memcpy(record->session_name, e.name.c_str(), 135);
  record->device_info =
      create_device_info(e.device_id.c_str(), e.model.c_str(), e.com_ref.c_str(), e.version.c_str(),
                         e.upgrade_mode, e.client_type, nullptr);
  // An entry without files has no file set: its set fields were read and are dropped.
  file_set_info* set = create_file_set_info(e.file_nb);
  record->file_set_info = set;
  if (set) {
    safe_memcpy(set->description, e.description.c_str(), 65537);
    safe_memcpy(set->to_version, e.to_version.c_str(), 30);
    safe_memcpy(set->from_version, e.from_version.c_str(), 30);
    set->type = e.type;
    set->reserved = e.reserved;
    for (unsigned i = 0; i < e.file_nb; ++i) {
      fwx_file& f = set->file_list[i];
      f.file_id = e.files[i].file_id;
      safe_memcpy(f.filename, e.files[i].filename.c_str(), 50);
      f.size = e.files[i].size;
      f.nb_chunk = e.files[i].nb_chunk;
      safe_memcpy(f.version, e.files[i].version.c_str(), 30);
      safe_memcpy(f.checksum, e.files[i].checksum.c_str(), 41);
      // WriteStoredEntry widens each one-byte mask to unsigned, so narrowing it here gives back
      // the value that was written.
      set->file_mask[i] = static_cast<tUInt8>(e.masks[i]);
    }
  }
  return record;
}

// Keeps record pointers stable across reloads: if the freshly read record equals the previous one,
// the fresh one is released and the old pointer returned. If they differ, the fresh record is
// returned and the previous one is not freed here, because a caller may still hold it.
session_info* SessionManager::reuse_unchanged(session_info* fresh, session_info* previous) {
  if (!previous || previous == fresh) return fresh;
  // Whole arrays are compared, including the bytes behind the terminator, so equal texts with
  // different tails count as a difference. test_device and report_info are not in the stored
  // entry, so a previous record whose values differ from a newly created one is not reused.
  auto same_device = [](const fwx_device_info* a, const fwx_device_info* b) {
    // Two missing devices are equal; one missing device is a difference.
    if (!a || !b) return a == b;
    return memcmp(a->device_id, b->device_id, sizeof(a->device_id)) == 0 &&
           memcmp(a->model, b->model, sizeof(a->model)) == 0 &&
           memcmp(a->com_ref, b->com_ref, sizeof(a->com_ref)) == 0 &&
           memcmp(a->version, b->version, sizeof(a->version)) == 0 &&
           a->upgrade_mode == b->upgrade_mode && a->client_type == b->client_type &&
           a->test_device == b->test_device && a->report_info == b->report_info;
  };
  // file_nb is compared first, so the array comparisons at the end run only when both sides have
  // that many elements: sets of 3 and 5 files differ before file_list is touched. The description
  // is compared only up to its terminator.
  auto same_set = [](const file_set_info* a, const file_set_info* b) {
    if (!a || !b) return a == b;
    return a->file_nb == b->file_nb &&
           strncmp(a->description, b->description, sizeof(a->description)) == 0 &&
           memcmp(a->to_version, b->to_version, sizeof(a->to_version)) == 0 &&
           memcmp(a->from_version, b->from_version, sizeof(a->from_version)) == 0 &&
           a->type == b->type && a->reserved == b->reserved &&
           memcmp(a->file_list, b->file_list, a->file_nb * sizeof(fwx_file)) == 0 &&
           memcmp(a->file_mask, b->file_mask, a->file_nb) == 0;
  };
  if (memcmp(fresh->session_name, previous->session_name, sizeof(fresh->session_name)) != 0 ||
      !same_device(fresh->device_info, previous->device_info) ||
      !same_set(fresh->file_set_info, previous->file_set_info))
    return fresh;
  // Never handed out: the fresh copy goes, the one callers may hold stays.
  fwx_device_info* device = fresh->device_info;
  // The device has to leave the list before it is freed, or free_session_info_list would free it a
  // second time.
  _device_info_records.remove(device);
  std::free(device);
  remove_session_info(fresh);
  return previous;
}

// Rewrites the whole list from _disk_sessions. An empty map is stored as no file at all, and a
// failed build or save also deletes the file, so that no older list stays behind in its place.
tFWXStatus SessionManager::save_session_list(const std::string& name,
                                             const std::string& repository) {
  if (_disk_sessions.empty()) {
    SessionMasterFile::Delete(name, repository, _log);
    return eOS_Ok;
  }
  // The key depends on name and repository, so load_session_list must be given the same pair.
  BlowfishStream s;
  SessionMasterFile::KeyStream(s, name, repository);
  s.FinalizeKey();
  try {
    s << static_cast<unsigned>(_disk_sessions.size());
    for (const auto& entry : _disk_sessions) WriteStoredEntry(s, entry.second);
    // Blowfish works on 8-byte blocks, so the end has to be padded before the content is taken for
    // saving.
    s.PadAndFinalize();
  } catch (const BSException& e) {
    Error(std::string("SessionManager::save_session_list('") + e.what() + "'.\n");
    SessionMasterFile::Delete(name, repository, _log);
    return eOS_InternalError;
  }
  tFWXStatus status = SessionMasterFile::Save(name, repository, s.Content(), s.WriteIndex(), _log);
  if (status != eOS_Ok) {
    Error("SessionManager::save_session_list: Failed to save master file '" + name + "' in '" +
          repository + "' with error " + std::to_string(status) + "! Data size is " +
          std::to_string(s.WriteIndex()) + "\n");
    SessionMasterFile::Delete(name, repository, _log);
  }
  return status;
}

// Replaces _disk_sessions with what the file holds. Any status other than eOS_Ok leaves the map
// empty, but only corrupted content deletes the file; other load errors leave it alone.
tFWXStatus SessionManager::load_session_list(const std::string& name,
                                             const std::string& repository) {
  std::map<std::string, session_info*> previous;
  // The swap empties the map for the early returns below and keeps the old records at hand for
  // reuse_unchanged.
  previous.swap(_disk_sessions);
  LoadedPayload payload;
  tFWXStatus status = SessionMasterFile::Load(name, repository, &payload.data, &payload.size, _log);
  if (status == eOS_CorruptedFileError) {
    SessionMasterFile::Delete(name, repository, _log);
    return status;
  }
  if (status != eOS_Ok) return status;
  BlowfishStream s;
  SessionMasterFile::KeyStream(s, name, repository);
  // The buffer is set before the key is finalized, as the other readers do, whereas the writers
  // finalize the key before their first write. payload is declared ahead of s and so outlives it.
  s.SetBuffer(payload.data, payload.size);
  s.FinalizeKey();
  try {
    unsigned count = 0;
    s >> &count;
    // 1024 entries pass and 1025 are refused, before any entry is read.
    if (count > kMaxListEntries) throw BSException("incoherent number of sessions");
    for (unsigned i = 0; i < count; ++i) {
      StoredEntry e;
      ReadStoredEntry(s, kMaxStoredFiles, &e);
      session_info* record = make_stored_record(e);
      if (!record) throw BSException("out of memory");
      // The key comes from the finished record through get_session_name, the same way save_to_disk
      // and Delete form it. If two entries give the same key, the later one replaces the earlier.
      std::string key = get_session_name(record);
      auto old = previous.find(key);
      _disk_sessions[key] = reuse_unchanged(record, old == previous.end() ? nullptr : old->second);
    }
  } catch (const BSException& e) {
    Error(std::string("SessionManager::load_session_list('") + e.what() + "'.\n");
    SessionMasterFile::Delete(name, repository, _log);
    // Entries read before the error are dropped as well, so callers never see half a list.
    _disk_sessions.clear();
    return eOS_CorruptedFileError;
  }
  return eOS_Ok;
}

// Returns 1 even when loading fails. An id that is already mapped keeps its record, because
// emplace does not overwrite.
int SessionManager::load_session_on_disk() {
  if (load_session_list(_repository, _repository) == eOS_Ok) {
    for (const auto& entry : _disk_sessions)
      _sessions_by_id.emplace(create_session_id(entry.first.c_str()), entry.second);
    Debug("== there are " + std::to_string(_sessions_by_id.size()) +
          " sessions have been loaded from disk!");
  } else {
    Error("SessionManager::Load_Session_On_Disk(): load session from disk failed!");
  }
  return 1;
}

// Hands out an array that the library keeps: callers must not free it, and the next call that
// finds sessions replaces it. The load status is not needed, since a failed load leaves the map
// empty and gives a count of 0.
void SessionManager::get_session_list_on_disk(unsigned* count, session_info** list) {
  static SmartArrPointer<session_info> handed_out;
  load_session_list(_repository, _repository);
  *count = 0;
  if (_disk_sessions.empty()) {
    *list = nullptr;
    return;
  }
  handed_out = new session_info[_disk_sessions.size()];
  // The structs are copied but not what they point to: device_info and file_set_info still lead to
  // the manager's records.
  for (const auto& entry : _disk_sessions) handed_out[(*count)++] = *entry.second;
  *list = handed_out.get();
}

// Puts the session into the stored list, then writes its master file and the reference data. The
// result, 1 or 0, reflects only the limits check and the session's own SaveToDisk.
int SessionManager::save_to_disk(SmartPointer<Session> session, const std::string& repository) {
  session_info* record = session->get_session_info();
  // Restore refuses a file set beyond its limits, so such a download could never resume.
  if (const file_set_info* set = record->file_set_info) {
    // A count above the limit settles it without walking the files. Values equal to a limit are
    // accepted, as restore_files accepts them.
    bool refused = set->file_nb > kMaxStoredFiles;
    for (tUInt32 i = 0; !refused && i < set->file_nb; ++i) {
      const fwx_file& f = set->file_list[i];
      refused = strnlen(f.filename, sizeof(f.filename)) > kMaxStoredFileName ||
                f.size > kMaxStoredFileSize || f.nb_chunk > kMaxStoredChunks;
    }
    if (refused) {
      Error(
          "SessionManager::save_to_disk: the file set is beyond what a stored session may hold; "
          "not stored.");
      return 0;
    }
  }
  std::string name = get_session_name(record);
  // Reloading first means the save below writes the stored sessions plus this one. A record
  // already listed under the same name is replaced by the session's own.
  load_session_list(_repository, _repository);
  _disk_sessions[name] = record;
  save_session_list(_repository, _repository);
  int result = session->SaveToDisk(name, repository) ? 1 : 0;
  Error(" ***************SessionManager::save_to_disk\n");
  save_reference_Info_to_disk();
  return result;
}

// Brings a stored session back as a live one. With register_only no master file is read. Otherwise
// unreadable content leads to start_anew, and any other error is returned to the caller.
tFWXStatus SessionManager::restore(session_info* info, const std::string& repository,
                                   SmartPointer<Session>* session, FileLog* log, bool register_only,
                                   bool resume_flag) {
  (void)log;  // the manager's own log is the library's
  std::string name = StoredField(info->session_name, sizeof(info->session_name));
  FileBuffer::ResetCounters();
  if (register_only) {
    *session = register_session_info(info);
    (*session)->set_new_session(false);
    return eOS_Ok;
  }
  LoadedPayload payload;
  tFWXStatus status = SessionMasterFile::Load(name, repository, &payload.data, &payload.size, _log);
  if (Unreadable(status)) return start_anew(info, name, repository, status, session);
  if (status != eOS_Ok) return status;
  *session = register_session_info(info);
  BlowfishStream s;
  SessionMasterFile::KeyStream(s, name, repository);
  s.SetBuffer(payload.data, payload.size);
  s.FinalizeKey();
  // The files are restored before the mask is applied, because sessionTollen::set_session_file can
  // select a file again through set_file_mask.
  status = restore_files(s, payload.size, name, repository, **session, resume_flag);
  if (Unreadable(status)) return start_anew(info, name, repository, status, session);
  if (status != eOS_Ok) {
    *session = SmartPointer<Session>();  // it stays registered
    return status;
  }
  (*session)->ApplyFileMask(info->file_set_info ? info->file_set_info->file_mask : nullptr);
  (*session)->set_new_session(false);
  return eOS_Ok;
}

// Covers the statuses that mean the content itself is bad. Others, such as eOS_FileNotFoundError,
// must not count, since start_anew deletes the session.
bool SessionManager::Unreadable(tFWXStatus status) {
  return status == eOS_BadChecksumError || status == eOS_CorruptedFileError;
}

tFWXStatus SessionManager::start_anew(session_info* info, const std::string& name,
                                      const std::string& repository, tFWXStatus status,
                                      SmartPointer<Session>* session) {
  // Kept, such a session would refuse every resume and block its version for good.
  Error("SessionManager::Restore: the master file of session '" + name +
        "' cannot be read (status " + std::to_string(status) +
        "): the session is dropped with its files and its download starts from zero.");
  // Registering first gives delete_session a live session, whose Delete removes the files. The
  // registration further down then starts from a new state.
  register_session_info(info);
  delete_session(info);
  // Session::Delete works with the name from get_session_name and the session's own repository;
  // this call covers the name and repository that restore was given.
  SessionMasterFile::Delete(name, repository, _log);
  *session = SmartPointer<Session>();
  // Without its file set a session cannot download anything: the resume fails, and the next
  // check finds no stored session.
  if (!info->file_set_info || !info->file_set_info->file_list) return status;
  *session = register_session_info(info);
  (*session)->ApplyFileMask(info->file_set_info->file_mask);
  return eOS_Ok;
}

// Reads the master file in the order Session::SaveToDisk writes it: name, reserved, count,
// description, then the file records. Of each record only file_id is used to restore the file; the
// name, size and chunk count are just held to their limits. The first file that fails to restore
// ends the loop with its status.
tFWXStatus SessionManager::restore_files(BlowfishStream& s, unsigned payload_size,
                                         const std::string& name, const std::string& repository,
                                         Session& session, bool resume_flag) {
  auto corrupted = [&](const std::string& line) {
    Error(line);
    SessionMasterFile::Delete(name, repository, _log);
    return eOS_CorruptedFileError;
  };
  unsigned reserved = 0, count = 0;
  try {
    std::string stored_name, description;
    s >> &stored_name >> &reserved >> &count >> &description;
  } catch (const BSException& e) {
    return corrupted(
        std::string("SessionManager::Restore: Failed to read session name, global version and "
                    "number of file data from master file: '") +
        e.what() + "'. Force removing master files!");
  }
  // Checked before the loop. The file is not deleted here, but eOS_CorruptedFileError makes
  // restore call start_anew, which deletes it.
  if (count > kMaxStoredFiles) {
    Error("SessionManager::Restore: Session Master File contains incoherent number of files (" +
          std::to_string(count) + ">" + std::to_string(kMaxStoredFiles) + ")!");
    return eOS_CorruptedFileError;
  }
  for (unsigned i = 0; i < count; ++i) {
    StoredFile f;
    try {
      ReadStoredFile(s, &f);
    } catch (const BSException& e) {
      return corrupted("Session::Restore: Failed to read data from master file for " +
                       std::to_string(i) + "th file: '" + e.what() +
                       "'. Force removing master files!");
    }
    // A read that ran past the payload without throwing is caught here: with 200 payload bytes an
    // index of 200 is fine and 208 is not.
    if (s.ReadIndex() > payload_size)
      return corrupted("SessionManager: Session Master File is incomplete and/or corrupted!");
    if (f.filename.size() > kMaxStoredFileName || f.size > kMaxStoredFileSize ||
        f.nb_chunk > kMaxStoredChunks)
      return corrupted(
          "SessionManager::Restore: Session Master File contains incoherent information!");
    tFWXStatus status = session.set_session_file(f.file_id, repository, resume_flag);
    if (status != eOS_Ok) return status;
  }
  return eOS_Ok;
}
