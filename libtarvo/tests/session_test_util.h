// File sets, chunk contents and sessions over a scratch repository for the session tests.
#ifndef LIBTARVO_TESTS_SESSION_TEST_UTIL_H
#define LIBTARVO_TESTS_SESSION_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "chunkbuffer.h"
#include "filelog.h"
#include "myhash.h"
#include "session.h"
#include "tarvo_test_util.h"

constexpr unsigned kChunk = SessionFile::kChunkSize;

struct FileSpec {
  tUInt32 id;
  tUInt32 size;
  tUInt8 mask = 1;
};

// The bytes of one chunk of a file: distinct per file and chunk.
inline std::string ChunkBytes(tUInt32 id, unsigned chunk, unsigned length) {
  std::string b(length, '\0');
  for (unsigned i = 0; i < length; ++i)
    b[i] = static_cast<char>(id * 31 + chunk * 7 + i * 13 + (i >> 9));
  return b;
}

inline unsigned ChunkLength(tUInt32 size, unsigned chunk) {
  unsigned rest = size % kChunk;
  unsigned count = (size + kChunk - 1) / kChunk;
  return (chunk + 1 == count && rest != 0) ? rest : kChunk;
}

inline std::string WholeFile(tUInt32 id, tUInt32 size) {
  std::string all;
  for (unsigned c = 0; c * kChunk < size; ++c) all += ChunkBytes(id, c, ChunkLength(size, c));
  return all;
}

inline ChunkBuffer Buffer(const std::string& bytes) {
  ChunkBuffer b(nullptr);
  b.set_content(reinterpret_cast<const unsigned char*>(bytes.data()),
                static_cast<unsigned>(bytes.size()));
  return b;
}

inline std::string Md5Hex(const std::string& bytes) {
  unsigned char d[16];
  Buffer(bytes).GetCheckSum(d);
  char hex[33];
  Bin2Ascii(d, 16, hex, 0);
  return hex;
}

// One session record with its file set, as the session manager makes it; the session keeps
// pointers into it, so it outlives every session made from it.
class FileSetRecord {
 public:
  static constexpr unsigned kChecksummedSize = 8 * kChunk;

  explicit FileSetRecord(const std::vector<FileSpec>& files, bool with_mask = true,
                         const char* name = "sess-1") {
    set_ = std::make_unique<file_set_info>();
    list_.assign(files.size(), fwx_file{});
    mask_.resize(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      fwx_file& f = list_[i];
      f.file_id = files[i].id;
      f.size = files[i].size;
      f.nb_chunk = (files[i].size + kChunk - 1) / kChunk;
      snprintf(f.filename, sizeof(f.filename), "f%u.bin", files[i].id);
      // The checksum also names the file's master file; big sparse files get a stand-in.
      if (files[i].size <= kChecksummedSize) {
        std::string whole = WholeFile(files[i].id, files[i].size);
        unsigned char d[20];
        sha1_digest(whole.data(), static_cast<unsigned>(whole.size()), d);
        Bin2Ascii(d, 20, f.checksum, 0);
      } else {
        snprintf(f.checksum, sizeof(f.checksum), "big%u", files[i].id);
      }
      mask_[i] = files[i].mask;
    }
    set_->file_nb = static_cast<tUInt32>(list_.size());
    set_->file_list = list_.empty() ? nullptr : list_.data();
    set_->file_mask = with_mask ? mask_.data() : nullptr;
    info_.file_set_info = set_.get();
    snprintf(info_.session_name, sizeof(info_.session_name), "%s", name);
  }

  std::unique_ptr<Session> Make(const std::string& repo, FileLog* log = nullptr) {
    return std::make_unique<Session>(&info_, nullptr, repo, log);
  }
  session_info* info() { return &info_; }
  file_set_info* set() { return set_.get(); }
  fwx_file& file(size_t i) { return list_[i]; }
  tUInt8* mask() { return set_->file_mask; }

 private:
  std::unique_ptr<file_set_info> set_;
  std::vector<fwx_file> list_;
  std::vector<tUInt8> mask_;
  session_info info_{};
};

// Creates every target file that the session asks for.
inline void CreateTargets(Session& s) {
  for (unsigned i = 0; i < s.GetFileNb(); ++i) {
    bool create = false;
    SmartPointer<SessionFile> f = s.get_session_file_to_create(i, &create);
    if (create) {
      ASSERT_EQ(f->create(false), eOS_Ok);
    }
  }
}

// Hands out the next chunk and reports it fetched with its real bytes; false when none came.
inline bool FetchOne(Session& s, FileSetRecord& record, tFWXStatus* status = nullptr) {
  unsigned id = 0;
  unsigned short chunk = 0;
  if (s.GetChunksForDownload(&id, &chunk) != 1) return false;
  const file_set_info* set = record.set();
  tUInt32 size = 0;
  for (tUInt32 i = 0; i < set->file_nb; ++i)
    if (set->file_list[i].file_id == id) size = set->file_list[i].size;
  tFWXStatus st =
      s.ReportDownloadedChunk(id, chunk, Buffer(ChunkBytes(id, chunk, ChunkLength(size, chunk))));
  if (status) *status = st;
  return st == eOS_Ok;
}

// Every chunk the session hands out until it has none left, without reporting them.
inline std::vector<std::pair<unsigned, unsigned short>> DrainPending(Session& s) {
  std::vector<std::pair<unsigned, unsigned short>> out;
  unsigned short kind = 0;
  while (s.get_remain_chunks_num(&kind) > 0 && kind == 1) {
    unsigned id = 0;
    unsigned short chunk = 0;
    if (s.GetChunksForDownload(&id, &chunk) == 1) out.emplace_back(id, chunk);
  }
  return out;
}

#endif  // LIBTARVO_TESTS_SESSION_TEST_UTIL_H
