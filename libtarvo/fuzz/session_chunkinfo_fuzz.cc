// Any bytes as a session's chunk-info file (for odd first bytes behind a header that matches the
// file set): the session reads what it can, hands out and records a chunk, and every backup it
// makes or prunes is named by a step of the suffix table.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "chunkbuffer.h"
#include "kzr_fuzz_scratch.h"
#include "session.h"

namespace {

constexpr unsigned kChunks = 50;
std::string g_repo;
std::unique_ptr<file_set_info> g_set;
std::vector<fwx_file> g_files(1);
tUInt8 g_mask[1] = {1};
session_info g_info{};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_repo = kzr_fuzz_scratch_dir("tarvo_fuzz");
  g_files[0].file_id = 3;
  g_files[0].size = kChunks * SessionFile::kChunkSize;
  g_files[0].nb_chunk = kChunks;
  snprintf(g_files[0].filename, sizeof(g_files[0].filename), "pkg.zip");
  g_set = std::make_unique<file_set_info>();
  g_set->file_nb = 1;
  g_set->file_list = g_files.data();
  g_set->file_mask = g_mask;
  g_info.file_set_info = g_set.get();
  snprintf(g_info.session_name, sizeof(g_info.session_name), "fuzz");
  SessionFile target(&g_files[0], g_repo, nullptr);
  if (target.create(true) != eOS_Ok) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (size >= 12 && data[0] & 1) {
    for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<char>(g_files[0].size >> (8 * i));
  }
  std::string info;
  {
    Session probe(&g_info, nullptr, g_repo, nullptr);
    info = probe.chunk_info_file();
  }
  for (unsigned step = 0; step <= Session::kLastStep; ++step)
    std::filesystem::remove(info + "_" + Session::kBackupSuffixes[step]);
  std::ofstream(info, std::ios::binary) << bytes;
  Session s(&g_info, nullptr, g_repo, nullptr);
  s.ApplyFileMask(g_mask);
  unsigned id = 0;
  unsigned short chunk = 0;
  if (s.GetChunksForDownload(&id, &chunk) == 1) {
    ChunkBuffer b(nullptr);
    b.set_content(data, static_cast<unsigned>(size < 64 ? size : 64));
    s.ReportDownloadedChunk(id, chunk, b);
  }
  if (s.DownloadStatus() > 1000) abort();
  // Nothing but the chunk-info file and its named backups may appear beside the target.
  for (const auto& entry : std::filesystem::directory_iterator(g_repo)) {
    std::string name = entry.path().string();
    if (name == g_repo + "/pkg.zip" || name == info) continue;
    if (name.size() != info.size() + 2 || name.compare(0, info.size() + 1, info + "_") != 0)
      abort();
  }
  return 0;
}
