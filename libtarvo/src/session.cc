/*
 * Keeps the download state of one file set. The constructor checks the set, makes a session file
 * for each record and reads the chunk info stored earlier; later calls find files by id, report
 * progress, create the target files and finally check the digests. Files are held twice:
 * _sw_file_list in the order of the set, which also indexes the file mask, and _file_container
 * ordered by id, so an index into one does not fit the other. The progress queries take _mutex
 * around the chunk lists and counters.
 */
#include "session.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>

#include "digestrider.h"
#include "filelog.h"

// One repository and one log serve all sessions: each constructor sets them again, so the latest
// values apply to the older sessions as well.
std::string Session::_repository;
FileLog* Session::_filelog = nullptr;
std::atomic<tUInt16> Session::download_time{1};

namespace {

void Debug(FileLog* log, const std::string& text) {
  if (log) log->AppendDebug(text);
}

void Error(FileLog* log, const std::string& text) {
  if (log) log->AppendError(text);
}

}  // namespace

// The info must not be null, though its file set may be. The repository and log are set first
// because AddFile and the path building read them. A refused file set still gives a constructed
// session, but without files; _file_set_status carries the refusal to DownloadStatus and
// check_all_files_ok.
Session::Session(session_info* info, SessionManager* manager, const std::string& repository,
                 FileLog* log)
    : _session_info(info),
      _session_manager(manager),
      _rider(std::make_unique<DigestRider>(
          [this](unsigned id, unsigned short chunk, const std::string& md5) {
            return RecordDigest(id, chunk, md5);
          },
          log)) {
  set_repository(repository);
  set_file_log(log);
  _file_set_status = CheckFileSet(info->file_set_info, log);
  const file_set_info* set = info->file_set_info;
  tUInt32 total = 0;
  if (_file_set_status == eOS_Ok && set) {
    for (tUInt32 i = 0; i < set->file_nb; ++i) {
      AddFile(&set->file_list[i]);
      total += set->file_list[i].size;
    }
  }
  Debug(_filelog, "<-------Session::init complete: _file_container.size=  " +
                      std::to_string(_file_container.size()));
  Debug(_filelog, "<-------Session::init complete: _non_downloaded_file_list.size = " +
                      std::to_string(_non_downloaded_file_list.size()));
  Debug(_filelog, "Session::Session:  c to init name of download  info files \n");
  // The length is bounded by the field, since a name that fills it has no terminating zero.
  std::string name =
      std::string(get_session_name(), strnlen(get_session_name(), sizeof(info->session_name))) +
      "chunk_info";
  std::string file_name, directory;
  SessionMasterFile::make_file_and_repository_name(name, _repository, 0, file_name, directory,
                                                   _filelog);
  // A failure is only logged; the session is still constructed.
  tFWXStatus status = smart_create_dir(directory);
  if (status != eOS_Ok && _filelog) {
    std::string text = "Session::Session: Failed to create directory '" + directory +
                       "' where to store download info due to error " + std::to_string(errno) + ".";
    status >= eOS_FatalError ? _filelog->AppendFatal(text) : _filelog->AppendError(text);
  }
  _chunk_info_file = directory + "/" + file_name;
  _total_file_set_size = total;
  // A missing or unusable chunk-info file only means that no chunk is known yet.
  read_downloaded_chunks();
}

Session::~Session() {
  // Chunks written and not yet recorded are recorded before the session goes.
  _rider->Stop(true);
  // Comes after the rider has stopped, because until then its callback may still record chunks.
  CloseInfoFile();
  _sw_file_list.clear();
  for (auto& entry : _file_container) entry.second->clear_chunk_file_set();
}

void Session::set_repository(const std::string& repository) { _repository = repository; }

void Session::set_file_log(FileLog* log) { _filelog = log; }

// A null or empty set is accepted and gives a session without files. A count without a list, or a
// repeated id, is refused before any file is added.
tFWXStatus Session::CheckFileSet(const file_set_info* set, FileLog* log) {
  if (!set || set->file_nb == 0) return eOS_Ok;
  if (!set->file_list) {
    Error(log, "Session::CheckFileSet: the file set announces " + std::to_string(set->file_nb) +
                   " files and carries none; refused.");
    return eOS_FunctionParameterError;
  }
  // Every per-file table is keyed by the id, so a repeated id would leave a record without its
  // session file.
  std::set<tUInt32> ids;
  for (tUInt32 i = 0; i < set->file_nb; ++i) {
    if (!ids.insert(set->file_list[i].file_id).second) {
      Error(log, "Session::CheckFileSet: the file set repeats file id " +
                     std::to_string(set->file_list[i].file_id) + "; refused.");
      return eOS_FunctionParameterError;
    }
  }
  return eOS_Ok;
}

int Session::AddFile(fwx_file* file) {
  // Must come first: IsFileFiltered finds the mask entry through the file's place in
  // _sw_file_list, and an id not yet listed would yield 0 and mark the file as reused.
  _sw_file_list.emplace_back(new SWFile(file));
  SmartPointer<SessionFile> session_file(new SessionFile(file, _repository, _filelog));
  // A non-zero mask value, or no mask at all, means the file is to be downloaded; zero means it is
  // taken from what already exists.
  if (IsFileFiltered(file->file_id, _session_info->file_set_info->file_mask) != 0)
    _non_downloaded_file_list.push_back(file->file_id);
  else
    session_file->set_reuse(true);
  _file_container[file->file_id] = session_file;
  return 1;
}

SessionFile* Session::FindFile(unsigned file_id) const {
  auto it = _file_container.find(file_id);
  return it == _file_container.end() ? nullptr : it->second.get();
}

int Session::FilePosition(unsigned file_id) const {
  for (size_t i = 0; i < _sw_file_list.size(); ++i)
    if (_sw_file_list[i]->file_id == file_id) return static_cast<int>(i);
  return -1;
}

SWFile* Session::GetFile(unsigned index) const {
  return index < GetFileNb() ? _sw_file_list[index].get() : nullptr;
}

// Numbers the chunks of all files in one row, in set order. With files of 3 and 5 chunks, chunk 2
// of the second file is 3 + 2 = 5; its chunk 5 does not exist and gives -1, as does an unknown id.
int Session::GetPos(unsigned file_id, unsigned short chunk) const {
  unsigned before = 0;
  for (const auto& file : _sw_file_list) {
    if (file->file_id == file_id)
      return chunk < file->nb_chunk ? static_cast<int>(before + chunk) : -1;
    before += file->nb_chunk;
  }
  return -1;
}

unsigned Session::get_file_size(unsigned file_id) const {
  SessionFile* file = FindFile(file_id);
  return file ? file->get_file_size() : 0;
}

const std::string& Session::get_file_url(unsigned file_id) const {
  // Static, so the reference returned for an unknown id stays valid.
  static const std::string kNone;
  SessionFile* file = FindFile(file_id);
  return file ? file->get_download_url() : kNone;
}

// Returns 1 for a known id, otherwise 0. The session file is given the whole URL, while the host's
// record holds at most its field size less one byte.
int Session::set_file_url(unsigned file_id, const std::string& url) {
  SessionFile* file = FindFile(file_id);
  if (!file) {
    Error(_filelog, "Session:: set_file_url: can not find file with id " + std::to_string(file_id));
    return 0;
  }
  file->set_download_url(url);
  file_set_info* set = _session_info->file_set_info;
  for (tUInt32 i = 0; i < set->file_nb; ++i) {
    fwx_file& record = set->file_list[i];
    if (record.file_id != file_id) continue;
    // The host reads the field as a C string: keep a terminator and no tail of an older URL.
    size_t n = std::min(url.size(), sizeof(record.download_url) - 1);
    memset(record.download_url, 0, sizeof(record.download_url));
    memcpy(record.download_url, url.data(), n);
  }
  return 1;
}

// Returns the mask value itself: non-zero selects the file for download. The mask is indexed by
// position in the set, not by id, so it needs an entry for each file. An unknown id gives 0.
unsigned Session::IsFileFiltered(unsigned file_id, const tUInt8* mask) const {
  if (!mask) return 1;
  int pos = FilePosition(file_id);
  if (pos < 0) return 0;
  unsigned value = mask[pos];
  Debug(_filelog, "####Session::IsFileFiltered:  fileid =" + std::to_string(file_id) +
                      "  makd value  =" + std::to_string(value));
  return value;
}

// Changes only the host's mask. The reuse mark and the list of files to download were derived from
// it in AddFile and do not follow. Returns the value, or -1 for an unknown id or a missing mask.
int Session::set_file_mask(unsigned file_id, unsigned char value) {
  int pos = FilePosition(file_id);
  tUInt8* mask = _session_info->file_set_info ? _session_info->file_set_info->file_mask : nullptr;
  if (pos < 0 || !mask) return -1;
  mask[pos] = value;
  Debug(_filelog, "####Session::set_file_mask:  fileid =" + std::to_string(file_id) +
                      "  makd value  =" + std::string(1, static_cast<char>(value)));
  return value;
}

bool Session::IsDownloadCompleted() {
  MutexLock hold(_mutex);
  // Both lists must be empty: a chunk being downloaded no longer waits but has not arrived either.
  return _non_downloaded_chunk_contaier.empty() && _downloading_list.empty();
}

// Sets kind to 1 when chunks still wait, 2 when the remaining ones are all being downloaded, and 0
// when none remain. With kind 1 the count leaves out those being downloaded.
unsigned Session::get_remain_chunks_num(unsigned short* kind) {
  MutexLock hold(_mutex);
  if (!_non_downloaded_chunk_contaier.empty()) {
    *kind = 1;
    return static_cast<unsigned>(_non_downloaded_chunk_contaier.size());
  }
  if (!_downloading_list.empty()) {
    *kind = 2;
    return static_cast<unsigned>(_downloading_list.size());
  }
  *kind = 0;
  return 0;
}

void Session::GetDownloadedDataStatus(unsigned* total, unsigned* downloaded) {
  // One lock for both figures, so that they belong to the same moment.
  MutexLock hold(_mutex);
  *total = _total_file_set_size;
  *downloaded = _downloaded_data_size;
}

// Progress in thousandths. The chunk totals are cached and counted again only while one of them is
// kUncounted.
int Session::DownloadStatus() {
  // A refused file set has nothing to show and must not read as complete.
  if (_file_set_status != eOS_Ok) return 0;
  tUInt32 total, downloaded;
  {
    MutexLock hold(_mutex);
    if (_nb_of_downloaded_chunk == kUncounted || _total_nb_of_chunk == kUncounted) {
      tUInt32 all = 0, done = 0;
      for (auto& entry : _file_container) {
        unsigned chunks = entry.second->get_chunk_nb();
        unsigned have = entry.second->get_downloaded_chunk_nb();
        all += chunks;
        done += have;
        Debug(_filelog, "********DownloadStatus: file id =" + std::to_string(entry.first) +
                            "total chunk =" + std::to_string(chunks) + "\ndownloaded chunk=" +
                            std::to_string(have) + "and total_nb_of_chunk =" + std::to_string(all));
      }
      _total_nb_of_chunk = all;
      _nb_of_downloaded_chunk = done;
    }
    // Copied so that the lock is released before IsDownloadCompleted takes it again below.
    total = _total_nb_of_chunk;
    downloaded = _nb_of_downloaded_chunk;
  }
  // 3 of 8 chunks give 3000 / 8 = 375. The division rounds down, so 1999 of 2000 still shows 999,
  // and 1000 appears only once all counted chunks are there.
  if (total != 0) return static_cast<int>(downloaded * 1000u / total);
  // With no chunks to count, the empty download lists decide between finished and not started.
  return downloaded == 0 && IsDownloadCompleted() ? 1000 : 0;
}

// On false, bad holds the number of files that failed their check, or, while the download is
// incomplete, the number of files listed for download. It stays 0 for a refused file set.
bool Session::check_all_files_ok(unsigned short* bad) {
  *bad = 0;
  if (_file_set_status != eOS_Ok) return false;
  if (!IsDownloadCompleted()) {
    fputs(" not good, not complete downlaod!\n", stdout);
    MutexLock hold(_mutex);
    *bad = static_cast<unsigned short>(_non_downloaded_file_list.size());
    return false;
  }
  // The digests rode along with the download: what is left is the chunks still being read.
  _rider->Drain();
  // Working on a copy lets the files be read below without holding _mutex.
  std::map<unsigned, SmartPointer<SessionFile>> files;
  {
    MutexLock hold(_mutex);
    files = _file_container;
  }
  for (auto& entry : files) {
    SessionFile& file = *entry.second;
    std::string digest;
    // The digest read during the download stands only for a file nobody wrote since; any other
    // file is read again whole.
    bool known = _rider->FileDigest(&file, &digest) && file.untouched_since_written();
    tFWXStatus verdict = known ? file.judge_digest(digest) : file.can_restore(_repository);
    if (verdict != eOS_Ok) {
      ++*bad;
      fputs("bad, find 1 check sum not right!\n", stdout);
    }
  }
  return *bad == 0;
}

// The index follows the order of ids, not that of the set: with ids 7 and 3, index 0 is file 3
// here but file 7 in GetFile. An index out of range gives an empty pointer and need_create false.
SmartPointer<SessionFile> Session::get_session_file_to_create(unsigned index, bool* need_create) {
  *need_create = true;
  SmartPointer<SessionFile> result;
  if (index >= GetFileNb() || index >= _file_container.size()) {
    *need_create = false;
    return result;
  }
  result = std::next(_file_container.begin(), index)->second;
  if (result->Is_resue_from_other()) {
    Debug(_filelog,
          "Session::create_target_files: it must be exist and can be reused , no need to create "
          "file  = " +
              result->get_file_name() + "'\n");
    if (!result->is_exist()) {
      Error(_filelog, "Session::create_target_files: can be reused but not exist ,file  : " +
                          result->get_file_name() + "'\n");
      // A missing reused file becomes an ordinary one to create, so need_create stays true;
      // create_target_files returns an error in the same case.
      result->set_reuse(false);
      MutexLock hold(_mutex);
      _total_nb_of_chunk = kUncounted;  // the file's chunks count from now on
    }
  }
  if (result->is_exist()) *need_create = false;
  return result;
}

// Goes through the files in id order and stops at the first failure, returning its status. Files
// created before that point stay.
tFWXStatus Session::create_target_files() {
  for (auto& entry : _file_container) {
    SessionFile& file = *entry.second;
    if (file.Is_resue_from_other()) {
      if (file.is_exist()) {
        Debug(_filelog,
              "Session::create_target_files: it must be exist and can be reused , no need to "
              "create file  = " +
                  file.get_file_name() + "'\n");
        continue;
      }
      Error(_filelog, "Session::create_target_files: can be reused but not exist ,file  : " +
                          file.get_file_name() + "'\n");
      // A reused file must already be whole; the file set does not match the repository.
      return eOS_FileNotFoundError;
    }
    tFWXStatus status = file.create(false);
    if (status != eOS_Ok) return status;
  }
  return eOS_Ok;
}
