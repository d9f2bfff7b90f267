// Saving a session's description, deleting its files, and the 1010 variant's forms of both.
#include <cstdio>
#include <cstring>

#include "blowfishstream.h"
#include "digestrider.h"
#include "filelog.h"
#include "session.h"
#include "session_manager.h"

namespace {

// Writes a session's master file and the state of its files, and removes them again on deletion.
// The master file holds name, reserved, file count, description and one record per file, in the
// order SessionManager::restore_files reads them. Both Delete forms stop the rider first, then
// take _mutex, remove files, chunk info and master file, and empty the containers. The
// sessionTollen form first asks the manager whether another session still uses a file.
void Debug(FileLog* log, const std::string& text) {
  if (log) log->AppendDebug(text);
}

}  // namespace

// The master file is saved before the state of the single files, so false can also mean that it
// was written and a later file failed.
bool Session::SaveToDisk(const std::string& name, const std::string& repository) {
  BlowfishStream stream;
  try {
    // Covers only the filling of the stream; the saving below runs without the lock.
    MutexLock hold(_mutex);
    SessionMasterFile::KeyStream(stream, name, repository);
    stream.FinalizeKey();
    const file_set_info* set = _session_info->file_set_info;
    stream << name << static_cast<unsigned>(set ? set->reserved : 0)
           << static_cast<unsigned>(set ? set->file_nb : 0)
           << std::string(set ? set->description : "",
                          set ? strnlen(set->description, sizeof(set->description)) : 0);
    // restore_files reads as many records as the file_nb written above, so _sw_file_list has to
    // hold exactly that many files.
    for (const auto& file : _sw_file_list) {
      stream << static_cast<unsigned>(file->file_id) << file->filename
             << static_cast<unsigned>(file->size) << static_cast<unsigned>(file->nb_chunk)
             << file->version << file->checksum;
    }
  } catch (const BSException& e) {
    if (_filelog)
      _filelog->AppendError(
          std::string("Session::SaveToDisk: Failed to create master file in memory: '") + e.what() +
          "'\n");
    return false;
  }
  stream.PadAndFinalize();
  tFWXStatus saved =
      SessionMasterFile::Save(name, repository, stream.Content(), stream.WriteIndex(), _filelog);
  if (saved != eOS_Ok) return false;
  for (auto& entry : _file_container) {
    if (!entry.second->save_to_disk(repository)) return false;
    Debug(_filelog,
          "Session::save_to_disk: save success file id = " + std::to_string(entry.first) + "'\n");
  }
  return true;
}

// The Delete forms call this with _mutex held. The totals go to kUncounted, not 0, so that they do
// not pass for a finished count.
void Session::ClearChunkContainers() {
  _file_container.clear();
  _non_downloaded_file_list.clear();
  _non_downloaded_chunk_contaier.clear();
  _downloading_list.clear();
  _total_nb_of_chunk = kUncounted;
  _nb_of_downloaded_chunk = kUncounted;
}

tFWXStatus Session::Delete(std::string master_name) {
  // Nothing of a deleted session is recorded any more.
  _rider->Stop(false);
  MutexLock hold(_mutex);
  Debug(_filelog, "Session::Delete: Deleting 'files!\n");
  for (auto& entry : _file_container) entry.second->Delete();
  // Runs from kLastStep down to 1 and ends when the unsigned step reaches 0, before it could wrap.
  // A backup that does not exist is no error, as the result of remove is ignored.
  for (unsigned step = kLastStep; step >= 1; --step) {
    std::string backup = backup_file(step);
    std::remove(backup.c_str());
    Debug(_filelog, "session::Delete: Deleting chunk info backup file!" + backup);
  }
  Debug(_filelog, "session::Delete: Deleting chunk info file!\n");
  // Closed before removal, because some platforms refuse to remove an open file.
  CloseInfoFile();
  std::remove(_chunk_info_file.c_str());
  Debug(_filelog, "Session::Delete: Deleting master file!\n");
  SessionMasterFile::Delete(master_name, _repository, _filelog);
  ClearChunkContainers();
  return eOS_Ok;
}

// Relies on SessionManagerTollen::delete_session having lowered the counts already. A file shared
// by two sessions then shows 1 and is kept; with its last user it shows 0 and is deleted.
tFWXStatus sessionTollen::Delete(std::string master_name) {
  _rider->Stop(false);
  MutexLock hold(_mutex);
  Debug(_filelog, "sessionTollen::Delete: Deleting 'files!\n");
  for (auto& entry : _file_container) {
    SessionFile& file = *entry.second;
    std::string checksum = file.get_checksum();
    // Without a manager there are no counts, and each file is deleted.
    if (_session_manager && _session_manager->get_file_use_count(checksum) != 0) continue;
    Debug(_filelog, "sessionTollen::Delete: file  checksum =" + checksum);
    file.set_reuse(false);
    file.Delete();
    // If a second file here has the same checksum, its count then reads as 0 too, so it is deleted
    // as well.
    if (_session_manager) _session_manager->delete_file(checksum);
  }
  std::string name(get_session_name(),
                   strnlen(get_session_name(), sizeof(_session_info->session_name)));
  Debug(_filelog, "sessionTollen::Delete: Deleting chunk info file!\n");
  CloseInfoFile();
  // Here the chunk info is kept as master files, named after the session's own name and not after
  // master_name.
  SessionMasterFile::Delete(name + "chunk_info", _repository, _filelog);
  Debug(_filelog, "sessionTollen::Delete: Deleting chunk info -part file!\n");
  SessionMasterFile::Delete(name + "chunk_info" + "part", _repository, _filelog);
  Debug(_filelog, "sessionTollen::Delete: Deleting master file!\n");
  SessionMasterFile::Delete(master_name, _repository, _filelog);
  ClearChunkContainers();
  return eOS_Ok;
}

// Restores one file of the session, including chunks already written, and returns the status of
// that restore. An id the session does not list gives eOS_FileNotFoundError.
tFWXStatus sessionTollen::set_session_file(unsigned file_id, const std::string& repository,
                                           bool flag) {
  SessionFile* file = FindFile(file_id);
  if (!file) return eOS_FileNotFoundError;
  Debug(_filelog, "###############set_session_file: fileid  =" + std::to_string(file_id));
  tFWXStatus status;
  {
    // The block releases the lock before the mask is changed below.
    MutexLock hold(_mutex);
    AdoptWrittenChunks(file_id, file);
    status = file->restore(repository, _chunk_checksum_container, &_downloaded_data_size, flag);
    _total_nb_of_chunk = kUncounted;
    _nb_of_downloaded_chunk = kUncounted;
  }
  const file_set_info* set = _session_info->file_set_info;
  // A file may have been masked out because another session's copy was to be reused. If that copy
  // is not complete, say 7 of 10 chunks, the file is selected again and loses its reuse mark, so
  // this session downloads the rest.
  if (IsFileFiltered(file_id, set ? set->file_mask : nullptr) == 0 &&
      !file->Is_download_completed()) {
    set_file_mask(file_id, 1);
    file->set_reuse(false);
  }
  return status;
}
