// The chunk-info file: the MD5 of every downloaded chunk with a small header, rewritten whole after
// each recorded chunk, with a backup copy at every further 2 % of progress (the five newest are
// kept). The chunk-info file is written over in place on a descriptor kept for the session: the
// content only grows while a download runs, and truncating and filling it again for every chunk
// cost more than the chunk's own write. The content is taken under the session lock and written
// outside it, so that a connection saving a chunk never waits for that write. Little-endian
// layout:
//   0: u32 downloaded bytes   4: u32 record count m   8: u32 file-set size   12: u32 chunk count
//   16: u32 progress step of the newest backup   20: u32 n, then n u32 backup steps, oldest first
//   then m records of 38 bytes: u32 file id, u16 chunk index, 32 lower-case hex digits of the MD5
//   then, only while some chunk is written and its digest still to come: u32 w, then w records of
//   6 bytes: u32 file id, u16 chunk index
// A reader that knows only the MD5 records stops after them, and fetches the written chunks again;
// this one digests them from the target at the restart.
// Only the file-set size ties a file to its session. A file cut short by an interrupted write
// keeps its whole records; the chunks of the lost ones are fetched again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "chunkbuffer.h"
#include "filelog.h"
#include "myhash.h"
#include "session.h"

namespace {

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};

void Debug(FileLog* log, const std::string& text) {
  if (log) log->AppendDebug(text);
}

void PutU32(std::string& out, tUInt32 v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
}

tUInt32 GetU32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<tUInt32>(p[3]) << 24);
}

// Reads one little-endian u32; false at the end of the file.
bool ReadU32(FILE* f, tUInt32* v) {
  unsigned char b[4];
  if (fread(b, 1, sizeof(b), f) != sizeof(b)) return false;
  *v = GetU32(b);
  return true;
}

}  // namespace

std::string Session::backup_file(unsigned step) const {
  return _chunk_info_file + "_" + kBackupSuffixes[step];
}

std::string Session::InfoContent() const {
  std::string out;
  PutU32(out, _downloaded_data_size);
  PutU32(out, static_cast<tUInt32>(_chunk_checksum_container.size()));
  PutU32(out, _total_file_set_size);
  PutU32(out, _total_nb_of_chunk);
  PutU32(out, suf_index);
  PutU32(out, static_cast<tUInt32>(_backup_list.size()));
  for (tUInt32 step : _backup_list) PutU32(out, step);
  for (const auto& entry : _chunk_checksum_container) {
    PutU32(out, entry.first.first);
    out += static_cast<char>(entry.first.second & 0xFF);
    out += static_cast<char>(entry.first.second >> 8);
    out.append(entry.second, 0, 32);
  }
  if (_written_chunks.empty()) return out;
  PutU32(out, static_cast<tUInt32>(_written_chunks.size()));
  for (const ChunkKey& key : _written_chunks) {
    PutU32(out, key.first);
    out += static_cast<char>(key.second & 0xFF);
    out += static_cast<char>(key.second >> 8);
  }
  return out;
}

int Session::InfoFd(const std::string& path, bool keep) const {
  // A chunk-info file removed since it was opened would take the records unseen.
  struct stat st;
  if (keep && _info_fd >= 0 && fstat(_info_fd, &st) == 0 && st.st_nlink > 0) return _info_fd;
  if (keep) CloseInfoFile();
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (keep ? 0 : O_TRUNC), 0666);
  if (keep) _info_fd = fd;
  return fd;
}

void Session::CloseInfoFile() const {
  if (_info_fd >= 0) close(_info_fd);
  _info_fd = -1;
}

tFWXStatus Session::WriteInfoFile(const std::string& path, const std::string& content,
                                  const char* what, bool keep) const {
  int fd = InfoFd(path, keep);
  if (fd < 0) {
    int err = errno;
    tFWXStatus status = errno_to_fwxstatus();
    if (_filelog)
      _filelog->AppendError(std::string("Session::save_downloaded_chunk_checksum  ") + what +
                            " fail with error errno= '" + std::to_string(err) + ">\n");
    errno = err;
    FileBuffer::LogErrorFromErrno(true, path, "Failed to create file", _filelog);
    return status;
  }
  bool written = FileBuffer::WriteAt(fd, content.data(), content.size(), 0);
  // An older content that was longer (a file read back and cut at restore) loses its tail.
  struct stat st;
  if (written && fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > content.size())
    written = ftruncate(fd, static_cast<off_t>(content.size())) == 0;
  if (!keep && close(fd) != 0) written = false;
  if (!written) {
    tFWXStatus status = errno_to_fwxstatus();
    FileBuffer::LogErrorFromErrno(true, path, "Failed to write data to", _filelog);
    return status;
  }
  return eOS_Ok;
}

tFWXStatus Session::save_downloaded_chunk_checksum(unsigned file_id, unsigned short chunk,
                                                   const ChunkBuffer& data, bool add) {
  std::string hex;
  if (add) {
    unsigned char md5[16];
    data.GetCheckSum(md5);
    char text[33];
    Bin2Ascii(md5, sizeof(md5), text, 0);
    hex = text;
  }
  return save_downloaded_chunk_checksum(file_id, chunk, hex, add);
}

tFWXStatus Session::save_downloaded_chunk_checksum(unsigned file_id, unsigned short chunk,
                                                   const std::string& hex, bool add) {
  // One writer at a time: the contents reach the files in the order they were taken.
  std::lock_guard writing(_info_writer);
  std::string backup, content;
  tUInt32 previous = 0;
  {
    MutexLock hold(_mutex);
    if (add) {
      Debug(_filelog, "Session::save_downloaded_chunk_checksum: <fileid, chunkid > = '" +
                          std::to_string(file_id) + ", " + std::to_string(chunk) +
                          ">, checksum = string =" + hex + "\n");
      _chunk_checksum_container.emplace(ChunkKey(file_id, chunk), hex);
      _written_chunks.erase(ChunkKey(file_id, chunk));
    }
    int progress = DownloadStatus();
    unsigned step = static_cast<unsigned>(progress) / kStepPerMille;
    if (step != 0 && step > suf_index && step <= kLastStep) {
      backup = backup_file(step);
      Debug(_filelog, "save_downloaded_chunk_checksum: try to backup  '" + backup +
                          ", when progress=" + std::to_string(progress) +
                          ", resuidal=" + std::to_string(progress % kStepPerMille) + "\n");
      previous = suf_index;
      suf_index = step;
      _backup_list.push_back(step);
    }
    content = InfoContent();
  }
  if (!backup.empty()) {
    tFWXStatus status = WriteInfoFile(backup, content, "backup status file", false);
    std::vector<std::string> dropped;
    {
      MutexLock hold(_mutex);
      if (status != eOS_Ok) {
        // The next recorded chunk tries the same backup again.
        suf_index = previous;
        _backup_list.pop_back();
        return status;
      }
      while (_backup_list.size() > kKeptBackups) {
        dropped.push_back(backup_file(_backup_list.front()));
        _backup_list.pop_front();
      }
      content = InfoContent();
    }
    Debug(_filelog,
          "Session::save_downloaded_chunk_checksum: backup  finish  to  write file. " + backup);
    for (const std::string& oldest : dropped) {
      unlink(oldest.c_str());
      Debug(_filelog, "Session::save_downloaded_chunk_checksum:_backup_list.size()= " +
                          std::to_string(kKeptBackups) + ", then delete file " + oldest +
                          " to keep just latest 5 backup files");
    }
  }
  tFWXStatus status = WriteInfoFile(_chunk_info_file, content, "create part file", true);
  if (status == eOS_Ok)
    Debug(_filelog, "Session::save_downloaded_chunk_checksum: 1 finish write part file....");
  return status;
}

tFWXStatus Session::NoteWrittenChunks() {
  std::lock_guard writing(_info_writer);
  std::string content;
  {
    MutexLock hold(_mutex);
    content = InfoContent();
  }
  return WriteInfoFile(_chunk_info_file, content, "note written chunks", true);
}

unsigned Session::RecordedBytes() const {
  unsigned bytes = 0;
  for (const auto& entry : _chunk_checksum_container) {
    int pos = FilePosition(entry.first.first);
    if (pos < 0) continue;
    const SWFile& file = *_sw_file_list[pos];
    unsigned chunk = entry.first.second;
    if (chunk >= file.nb_chunk) continue;
    unsigned rest = file.size % SessionFile::kChunkSize;
    bytes += (chunk + 1 == file.nb_chunk && rest != 0) ? rest : SessionFile::kChunkSize;
  }
  return bytes;
}

bool Session::ReadInfoFile(const std::string& path, tFWXStatus* result) {
  std::unique_ptr<FILE, FileCloser> f(fopen(path.c_str(), "rb"));
  if (!f) {
    *result = errno_to_fwxstatus();
    FileBuffer::LogErrorFromErrno(false, path, "Failed to open info file", _filelog);
    return false;
  }
  unsigned char header[kHeaderSize];
  errno = 0;
  if (fread(header, 1, sizeof(header), f.get()) != sizeof(header)) {
    *result = errno_to_fwxstatus();
    FileBuffer::LogErrorFromErrno(false, path, "Failed to read data from file", _filelog);
    return false;
  }
  tUInt32 downloaded = GetU32(header), records = GetU32(header + 4), set_size = GetU32(header + 8),
          step = GetU32(header + 16);
  Debug(_filelog, "Session::read_downloaded_chunks header_info.total_file_set_size=" +
                      std::to_string(set_size) +
                      ",_total_file_set_size=" + std::to_string(_total_file_set_size));
  if (set_size != _total_file_set_size) {
    Debug(_filelog,
          "Session::read_downloaded_chunks _total_file_set_size!=header_info.total_file_set_size, "
          "info file is cruppeted, remove it......!\n");
    *result = eOS_CorruptedFileError;
    return false;
  }
  // Steps name backup files: one outside 1 to 50 comes only from a damaged file.
  suf_index = std::min<tUInt32>(step, kLastStep);
  _downloaded_data_size = downloaded;
  Debug(_filelog, "Session::read_downloaded_chunks header_info.downloaded_data_size=" +
                      std::to_string(downloaded) + ",header_info.total_nb_of_downloaded_chunk=" +
                      std::to_string(records) + ",suf_index=" + std::to_string(suf_index));
  tUInt32 backups = 0, entry = 0;
  bool whole = ReadU32(f.get(), &backups);
  for (tUInt32 i = 0; whole && i < backups; ++i) {
    whole = ReadU32(f.get(), &entry);
    if (whole && entry >= 1 && entry <= kLastStep) _backup_list.push_back(entry);
  }
  Debug(_filelog, "Session::read_downloaded_chunks 1 chunkcounter=0");
  tFWXStatus outcome = eOS_Ok;
  tUInt32 read = 0;
  for (; whole && read < records; ++read) {
    unsigned char record[kRecordSize];
    size_t got = fread(record, 1, sizeof(record), f.get());
    if (got != sizeof(record)) {
      Debug(_filelog, "Session::read_downloaded_chunks read_downloaded_chunks error: record " +
                          std::to_string(read) + " of " + std::to_string(records) + " holds " +
                          std::to_string(got) + " bytes\n");
      if (ferror(f.get())) {
        outcome = errno_to_fwxstatus();
        FileBuffer::LogErrorFromErrno(true, path, "Failed to read data to", _filelog);
      }
      break;
    }
    unsigned short chunk = static_cast<unsigned short>(record[4] | (record[5] << 8));
    _chunk_checksum_container.emplace(ChunkKey(GetU32(record), chunk),
                                      std::string(reinterpret_cast<char*>(record + 6), 32));
  }
  tUInt32 written = 0;
  if (whole && read == records && ReadU32(f.get(), &written)) {
    // A list cut short keeps its whole entries; the others are fetched again.
    for (tUInt32 i = 0; i < written; ++i) {
      unsigned char entry[6];
      if (fread(entry, 1, sizeof(entry), f.get()) != sizeof(entry)) break;
      _written_chunks.emplace(GetU32(entry),
                              static_cast<unsigned short>(entry[4] | (entry[5] << 8)));
    }
  }
  if (read < records) {
    // The header's byte count covers records that are lost: count only the kept ones.
    _downloaded_data_size = RecordedBytes();
    if (_filelog)
      _filelog->AppendWarning("Session::read_downloaded_chunks: '" + path + "' is cut short; " +
                              std::to_string(_chunk_checksum_container.size()) + " of " +
                              std::to_string(records) + " chunk records kept.");
  }
  *result = outcome;
  return true;
}

tFWXStatus Session::read_downloaded_chunks() {
  MutexLock hold(_mutex);
  tFWXStatus result = eOS_Ok;
  std::string candidate = _chunk_info_file;
  unsigned next = kLastStep;
  // The backups are probed from the newest step down, each at most once.
  while (!ReadInfoFile(candidate, &result)) {
    bool found = false;
    while (next >= 1 && !found) {
      std::string path = backup_file(next--);
      if (FileBuffer::Exists(path) == 1) {
        Debug(_filelog,
              "Session::read_downloaded_chunks try to read info from backup file " + path + "!!\n");
        candidate = path;
        found = true;
      } else if (_filelog) {
        _filelog->AppendWarning("Session::read_downloaded_chunks backup file " + path +
                                " not exist!!\n");
      }
    }
    if (!found) return result;
  }
  return result;
}

void Session::AdoptWrittenChunks(unsigned id, SessionFile* file) {
  std::vector<unsigned short> chunks;
  for (auto it = _written_chunks.lower_bound(ChunkKey(id, 0));
       it != _written_chunks.end() && it->first == id;) {
    chunks.push_back(it->second);
    it = _written_chunks.erase(it);
  }
  for (unsigned short chunk : chunks) {
    // No digest of the server's survives the stop (its answer's covers a whole job, and only the
    // first piece carries it): the bytes written are the record, and the file's check decides.
    std::string md5;
    if (file->chunk_md5(chunk, &md5)) {
      _chunk_checksum_container.emplace(ChunkKey(id, chunk), md5);
      continue;
    }
    // Counted when it was written: it is not downloaded now.
    unsigned length = SessionFile::chunk_length(file->get_file_size(), chunk);
    _downloaded_data_size = _downloaded_data_size > length ? _downloaded_data_size - length : 0;
    if (_filelog)
      _filelog->AppendWarning("Session::AdoptWrittenChunks: chunk " + std::to_string(chunk) +
                              " of file id " + std::to_string(id) +
                              " was written and cannot be read back; it is fetched again.");
  }
}

tFWXStatus Session::set_session_file(unsigned file_id, const std::string& repository, bool flag) {
  tFWXStatus status;
  {
    MutexLock hold(_mutex);
    SessionFile* file = FindFile(file_id);
    if (!file) return eOS_FileNotFoundError;
    AdoptWrittenChunks(file_id, file);
    status = file->restore(repository, _chunk_checksum_container, &_downloaded_data_size, flag);
    // The file's chunk states changed: the progress counts are made again when next asked.
    _total_nb_of_chunk = kUncounted;
    _nb_of_downloaded_chunk = kUncounted;
  }
  if (status == eOS_Ok) return status;
  if (_filelog)
    _filelog->AppendWarning(
        "=====>>><<<<<=++++++Session::set_session_file:  error happen when resotre, then clear "
        "the download info files: \n");
  if (truncate(_chunk_info_file.c_str(), 0) != 0 && errno != ENOENT)
    FileBuffer::LogErrorFromErrno(false, _chunk_info_file, "Failed to truncate", _filelog);
  ChunkBuffer none(_filelog);
  save_downloaded_chunk_checksum(file_id, 0, none, false);
  return eOS_Ok;
}
