// Which chunk a download connection fetches next, and the reports of fetched and failed chunks.
// Pending chunks go out first; once none is left, chunks still in flight go out again to idle
// connections while their hand-out count is within the class-wide repeat allowance, which grows
// by one whenever a whole round finds nothing to repeat.
#include "chunkbuffer.h"
#include "digestrider.h"
#include "filelog.h"
#include "myrandom.h"
#include "session.h"

namespace {

void Debug(FileLog* log, const std::string& text) {
  if (log) log->AppendDebug(text);
}

}  // namespace

void Session::ApplyFileMask(const tUInt8* mask) {
  {
    MutexLock hold(_mutex);
    _non_downloaded_file_list.clear();
    _non_downloaded_chunk_contaier.clear();
    _downloading_list.clear();
    for (auto& entry : _file_container) {
      if (IsFileFiltered(entry.first, mask) == 0) continue;
      _non_downloaded_file_list.push_back(entry.first);
      entry.second->get_none_download_chunk(_non_downloaded_chunk_contaier);
    }
  }
  Debug(_filelog, "**+*+*+**+*=*+*****_non_downloaded_file_list.size = " +
                      std::to_string(_non_downloaded_file_list.size()));
  Debug(_filelog, "**+*+*+**+*=*+*****_non_downloaded file id is:\n");
  unsigned i = 0;
  for (unsigned id : _non_downloaded_file_list)
    Debug(_filelog, " the   " + std::to_string(i++) + "file id =" + std::to_string(id));
}

int Session::GetChunksForDownload(unsigned* file_id, unsigned short* chunk) {
  return HandOut(false, file_id, chunk);
}

int Session::GetRandomChunkForDownload(unsigned* file_id, unsigned short* chunk) {
  return HandOut(true, file_id, chunk);
}

int Session::HandOut(bool random, unsigned* file_id, unsigned short* chunk) {
  MutexLock hold(_mutex);
  *file_id = 0xFFFFFFFF;
  *chunk = 0xFFFF;
  if (!_non_downloaded_chunk_contaier.empty()) {
    auto it = _non_downloaded_chunk_contaier.begin();
    if (random) std::advance(it, myrandom(static_cast<int>(_non_downloaded_chunk_contaier.size())));
    unsigned id = it->first;
    unsigned short index = it->second;
    SessionFile* file = FindFile(id);
    remove_from_none_download_list(id, index);
    if (file && file->get_random_none_download_chunk_for_download(index)) {
      *file_id = id;
      *chunk = index;
      _downloading_list.emplace(ChunkKey(id, index), 1);
      return 1;
    }
    Debug(_filelog, "------------failed to get chunk :the _non_downloaded_chunk_contaier.size() =" +
                        std::to_string(_non_downloaded_chunk_contaier.size() + 1));
    return 0;
  }
  if (_downloading_list.empty()) {
    Debug(_filelog, "Session:: no more file to down,  _non_downloaded_chunk_contaier.size()==0");
    return 0;
  }
  for (auto& entry : _downloading_list) {
    const ChunkKey& key = entry.first;
    std::string pair = "+++++++<file , chunk> = <" + std::to_string(key.first) + ", " +
                       std::to_string(key.second) + ">";
    if (random) Debug(_filelog, pair + " be downloaded " + std::to_string(entry.second) + " times");
    if (entry.second > download_time.load()) continue;
    Debug(_filelog, pair + " repeat flag= " + std::to_string(entry.second) +
                        " times, download_time=" + std::to_string(download_time.load()));
    if (!FindFile(key.first)) continue;
    *file_id = key.first;
    *chunk = key.second;
    ++entry.second;
    return 1;
  }
  ++download_time;
  return 0;
}

tFWXStatus Session::AcceptDownloadedChunk(unsigned file_id, unsigned short chunk,
                                          const ChunkBuffer& data) {
  return AcceptDownloadedChunk(file_id, chunk, data.Content(), data.content_size());
}

tFWXStatus Session::AcceptDownloadedChunk(unsigned file_id, unsigned short chunk,
                                          const unsigned char* bytes, unsigned length) {
  SmartPointer<SessionFile> file;
  {
    MutexLock hold(_mutex);
    auto it = _file_container.find(file_id);
    if (it != _file_container.end()) file = it->second;
  }
  if (file.empty()) return eOS_FileNotFoundError;
  // Only this chunk's bytes are touched: connections write side by side, and only the
  // bookkeeping below waits for the session.
  bool duplicate = false;
  tFWXStatus status = file->write_chunk(chunk, bytes, length, &duplicate);
  if (duplicate) return _rider->TakeFailure();
  {
    MutexLock hold(_mutex);
    status =
        file->record_chunk(chunk, status, length, &_downloaded_data_size, &_nb_of_downloaded_chunk);
    if (status != eOS_Ok) return status;
    _written_chunks.emplace(file_id, chunk);
    // Out of the in-flight list now, so that the hand-out does not send idle connections after
    // a chunk that is already here.
    remove_from_downloading_list(file_id, chunk);
    if (file->Is_download_completed()) {
      for (auto it = _non_downloaded_file_list.begin(); it != _non_downloaded_file_list.end();
           ++it) {
        if (*it == file_id) {
          _non_downloaded_file_list.erase(it);
          break;
        }
      }
    }
  }
  // Named as written before the connection fetches on, so that a stop before its digest costs
  // at most the chunk each connection is fetching.
  (void)NoteWrittenChunks();  // logged; its digest's record reports the disk
  _rider->Add(file, file_id, chunk);
  return _rider->TakeFailure();
}

tFWXStatus Session::ReportDownloadedChunk(unsigned file_id, unsigned short chunk,
                                          const ChunkBuffer& data) {
  tFWXStatus status = AcceptDownloadedChunk(file_id, chunk, data);
  if (status != eOS_Ok) return status;
  return FinishRecords();
}

tFWXStatus Session::FinishRecords() {
  _rider->Drain();
  return _rider->TakeFailure();
}

tFWXStatus Session::RecordDigest(unsigned file_id, unsigned short chunk, const std::string& md5) {
  // A chunk whose bytes cannot be read back is not recorded: a restart fetches it again.
  tFWXStatus status = md5.empty() ? eOS_OtherFileSystemError
                                  : save_downloaded_chunk_checksum(file_id, chunk, md5, true);
  if (status != eOS_Ok) {
    MutexLock hold(_mutex);
    _written_chunks.erase(ChunkKey(file_id, chunk));
    // Pending again, and in flight as it was, so that the download does not end without it.
    _non_downloaded_chunk_contaier.emplace(file_id, chunk);
    _downloading_list.emplace(ChunkKey(file_id, chunk), 1);
  }
  return status;
}

int Session::ReportFailedChunk(unsigned file_id, unsigned short chunk) {
  SessionFile* file = FindFile(file_id);
  if (!file) return 0;
  {
    MutexLock hold(_mutex);
    _non_downloaded_chunk_contaier.emplace(file_id, chunk);
    remove_from_downloading_list(file_id, chunk);
  }
  return file->report_failed_chunk(chunk);
}

int Session::GetErrorCounter(unsigned file_id, unsigned short chunk) {
  SessionFile* file = FindFile(file_id);
  return file ? file->get_error_counter(chunk) : -1;
}

void Session::ResetErrorCounter() {
  MutexLock hold(_mutex);
  for (auto& entry : _file_container) entry.second->reset_error_counter();
}

int Session::remove_from_downloading_list(unsigned file_id, unsigned short chunk) {
  _downloading_list.erase(ChunkKey(file_id, chunk));
  return 1;
}

int Session::remove_from_none_download_list(unsigned file_id, unsigned short chunk) {
  auto range = _non_downloaded_chunk_contaier.equal_range(file_id);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == chunk) {
      _non_downloaded_chunk_contaier.erase(it);
      break;
    }
  }
  return 1;
}
