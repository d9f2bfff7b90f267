// Target files shared between sessions (client type 1010): use counts per file checksum, the
// checksums each session refers to, and the reference file that keeps both across restarts.
#include <algorithm>
#include <cstring>

#include "blowfishstream.h"
#include "filelog.h"
#include "session_manager.h"
#include "session_record_io.h"
#include "sessionmasterfile.h"

// Counts how many sessions use each target file, keyed by checksum, so that a file already present
// can be reused and is removed only with its last user. SessionManager itself shares nothing and
// answers with fixed values; the SessionManagerTollen forms do the work. create_new_session raises
// the counts and records which checksums a session refers to, and delete_reference_relation lowers
// them, which must happen before the session's own deletion asks for the count. Both maps are
// saved as counts first and relations second, and init_reference reads them in that order.
unsigned SessionManager::get_file_use_count(std::string) { return 0; }

int SessionManager::delete_file(std::string) { return 1; }

// Writes nothing and reports success, so Delete and save_to_disk can call it without asking which
// manager they run in.
tFWXStatus SessionManager::save_reference_Info_to_disk() {
  Debug("@@@@@@@@SessionManager::save_reference_Info_to_disk'.\n");
  return eOS_Ok;
}

// Returns 1 on every path, so the result does not tell whether anything was loaded. If the file
// cannot be loaded, the maps stay as they were.
int SessionManager::init_reference() {
  LoadedPayload payload;
  tFWXStatus status =
      SessionMasterFile::Load(_reference_file, _repository, &payload.data, &payload.size, _log);
  if (status != eOS_Ok) {
    if (status == eOS_CorruptedFileError)
      SessionMasterFile::Delete(_reference_file, _repository, _log);
    Debug("== load reference info file failed! error =" + std::to_string(status));
    return 1;
  }
  BlowfishStream s;
  SessionMasterFile::KeyStream(s, _reference_file, _repository);
  s.SetBuffer(payload.data, payload.size);
  s.FinalizeKey();
  // save_reference_Info_to_disk takes the same mutex, so it cannot write the maps while they are
  // being rebuilt.
  MutexLock hold(_reference_mutex);
  _file_use_counts.clear();
  _session_files.clear();
  // Has to be asked after each read and before the values are stored: with a 96-byte payload, an
  // index of 104 means the last values were not in the file.
  auto incomplete = [&] {
    if (s.ReadIndex() <= payload.size) return false;
    Error("SessionManager: Session Master File is incomplete and/or corrupted!");
    SessionMasterFile::Delete(_reference_file, _repository, _log);
    return true;
  };
  try {
    unsigned count = 0;
    s >> &count;
    if (incomplete()) return 1;
    for (unsigned i = 0; i < count; ++i) {
      std::string checksum;
      unsigned uses = 0;
      s >> &checksum >> &uses;
      if (incomplete()) return 1;
      _file_use_counts.emplace(checksum, uses);  // a repeated checksum keeps its first count
    }
    s >> &count;
    if (incomplete()) return 1;
    for (unsigned i = 0; i < count; ++i) {
      unsigned id = 0;
      std::string checksum;
      s >> &id >> &checksum;
      if (incomplete()) return 1;
      // An id appears once for each file it refers to, so a session with three files has three
      // relations.
      _session_files.emplace(id, checksum);
    }
  } catch (const BSException& e) {
    Error(std::string("SessionManager::init_reference: Failed to read reference nb fileid session "
                      "id of file data from master file: '") +
          e.what() + "'. Force removing master files!");
    SessionMasterFile::Delete(_reference_file, _repository, _log);
  }
  return 1;
}

// Registers a new session and counts its files. If session A lists a checksum first, its count
// becomes 1; when B lists it too, the count becomes 2, and B's mask is cleared for that file if it
// can be restored from the repository.
int SessionManagerTollen::create_new_session(session_info* info) {
  std::string name = get_session_name(info);
  tUInt32 id = create_session_id(name.c_str());
  Debug("~~~~------SessionManagerTollen::create_new_session: session id = '" + std::to_string(id) +
        "  name =" + name);
  file_set_info* set = info->file_set_info;
  auto stored = _disk_sessions.find(name);
  if (stored != _disk_sessions.end()) {
    // Stored before: its selection stands, and its references are already counted.
    const file_set_info* old = stored->second->file_set_info;
    // The two file counts may differ: with 5 new and 3 stored files only the first 3 masks are
    // copied.
    if (set && old && set->file_mask && old->file_mask)
      memcpy(set->file_mask, old->file_mask, std::min(set->file_nb, old->file_nb));
  } else if (set) {
    for (tUInt32 i = 0; i < set->file_nb; ++i) {
      fwx_file& file = set->file_list[i];
      std::string checksum = StoredField(file.checksum, sizeof(file.checksum));
      auto uses = _file_use_counts.find(checksum);
      if (uses == _file_use_counts.end()) {
        _file_use_counts.emplace(checksum, 1);
        Debug(
            "~~~~SessionManagerTollen::create_new_session: add new file to file container file "
            "checksum = '" +
            checksum);
      } else {
        // If the file cannot be restored, the mask stays and this session downloads it itself, but
        // it still counts as a user.
        if (is_file_exsit(&file)) {
          set->file_mask[i] = 0;
          Debug(">>>>>>>session =" + std::to_string(id) +
                "reused file id = " + std::to_string(file.file_id));
        }
        ++uses->second;
      }
      // Added for each file, even when a checksum repeats within the session. Two files with one
      // checksum give two relations and two counts, which delete_reference_relation takes back one
      // by one.
      _session_files.emplace(id, checksum);
    }
  }
  // The stored name is what restore finds the master file by: write it as the base does.
  memset(info->session_name, 0, sizeof(info->session_name));
  // After the memset, copying at most size minus one bytes keeps the last byte zero as terminator.
  safe_memcpy(info->session_name, name.c_str(), sizeof(info->session_name) - 1);
  register_session_info(info);
  _sessions_by_id.emplace(id, info);
  return 1;
}

// Asks a temporary SessionFile whether the repository holds a restorable copy; nothing is restored
// into a session here.
bool SessionManagerTollen::is_file_exsit(fwx_file* file) {
  SessionFile probe(file, _repository, _log);
  if (probe.can_restore(_repository) == eOS_Ok) {
    Debug("+++++++++++++++++SessionManagerTollen::is_file_exsit: file id=" +
          std::to_string(file->file_id) + "can be restore!\n");
    return true;
  }
  Debug("!!!!!!!!!!!SessionManagerTollen::is_file_exsit: file id=" + std::to_string(file->file_id) +
        "can not be restore!\n");
  return false;
}

// An unknown checksum and one whose count fell to 0 both give 0, which sessionTollen::Delete takes
// as free to delete.
unsigned SessionManagerTollen::get_file_use_count(std::string checksum) {
  auto it = _file_use_counts.find(checksum);
  return it == _file_use_counts.end() ? 0 : it->second;
}

// Drops only the count entry; the file itself is deleted by sessionTollen::Delete just before this
// call.
int SessionManagerTollen::delete_file(std::string checksum) {
  _file_use_counts.erase(checksum);
  return 1;
}

// Takes back what create_new_session counted for this id. A count of 2 falls to 1 and the file
// stays; a count of 1 falls to 0, and its entry remains until delete_file erases it. An id without
// relations is logged and still gives eOS_Ok.
tFWXStatus SessionManagerTollen::delete_reference_relation(unsigned session_id) {
  auto range = _session_files.equal_range(session_id);
  if (range.first == range.second) {
    Error("-----SessionManagerTollen::delete_reference_relation:sessoin has no file error'\n");
    Error("-----session id =" + std::to_string(session_id) + "' list relaion container\n");
    for (const auto& relation : _session_files)
      Error("--- it2->first(session id )=" + std::to_string(relation.first) +
            " sedcond =" + relation.second + "'\n");
    return eOS_Ok;
  }
  for (auto it = range.first; it != range.second;) {
    auto uses = _file_use_counts.find(it->second);
    // Only a damaged reference file leaves a relation without a count: the relation goes alone.
    if (uses == _file_use_counts.end()) {
      Error("!!!SessionManagerTollen::delete_reference_relation: file not found error'\n");
    } else if (uses->second > 0) {
      --uses->second;
    }
    // erase returns the next relation; the erased iterator may not be advanced.
    it = _session_files.erase(it);
  }
  return eOS_Ok;
}

tFWXStatus SessionManagerTollen::save_reference_Info_to_disk() {
  Error("@@@@@@@@SessionManagerTollen::save_reference_Info_to_disk'.\n");
  // Without counts the file is deleted, so no relations are stored either.
  if (_file_use_counts.empty()) {
    SessionMasterFile::Delete(_reference_file, _repository, _log);
    return eOS_Ok;
  }
  BlowfishStream s;
  SessionMasterFile::KeyStream(s, _reference_file, _repository);
  s.FinalizeKey();
  try {
    // Held only while the maps are written into the stream and released before the file is saved.
    MutexLock hold(_reference_mutex);
    s << static_cast<unsigned>(_file_use_counts.size());
    for (const auto& uses : _file_use_counts) s << uses.first << static_cast<unsigned>(uses.second);
    s << static_cast<unsigned>(_session_files.size());
    for (const auto& relation : _session_files)
      s << static_cast<unsigned>(relation.first) << relation.second;
  } catch (const BSException& e) {
    Error(std::string(
              "SessionManagerTollen::save_to_disk: Failed to create master file in memory: '") +
          e.what() + "'\n");
    return eOS_Error;
  }
  s.PadAndFinalize();
  return SessionMasterFile::Save(_reference_file, _repository, s.Content(), s.WriteIndex(), _log);
}
