// Any record count and records behind a well-formed master-file header (and, for short inputs,
// any header cut): restore ends with a status, never in an assertion, and leaves every chunk
// claimable at most once.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "blowfishstream.h"
#include "kzr_fuzz_scratch.h"
#include "session_file.h"
#include "sessionmasterfile.h"

namespace {

std::string g_repo;
const std::string kChecksum = "0123456789ABCDEF0123456789ABCDEF01234567";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_repo = kzr_fuzz_scratch_dir("tarvo_fuzz");
  // A target file of four chunks, the last one short.
  SessionFile target(7, "pkg.zip", 3 * SessionFile::kChunkSize + 9, 4, "v", kChecksum, "u", g_repo,
                     nullptr);
  if (target.create(true) != eOS_Ok) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BlowfishStream stream;
  SessionMasterFile::KeyStream(stream, kChecksum, g_repo);
  stream.FinalizeKey();
  if (size > 0 && data[0] & 1)
    stream << 7u << std::string("pkg.zip") << kChecksum << std::string("u");
  for (size_t i = 0; i < size && i < 4096; ++i) stream << static_cast<unsigned char>(data[i]);
  stream.PadAndFinalize();
  if (SessionMasterFile::Save(kChecksum, g_repo, stream.Content(), stream.WriteIndex(), nullptr) !=
      eOS_Ok)
    abort();
  SessionFile file(7, "pkg.zip", 3 * SessionFile::kChunkSize + 9, 4, "v", kChecksum, "u", g_repo,
                   nullptr);
  ChunkChecksumMap checksums = {{{7, 0}, "x"}, {{7, 3}, "y"}, {{8, 1}, "z"}};
  unsigned bytes = SessionFile::kChunkSize + 9;
  file.restore(g_repo, checksums, &bytes, false);
  if (file.get_chunk_nb() > 4) abort();
  for (tUInt16 chunk = 0; chunk < 4; ++chunk)
    if (file.get_random_none_download_chunk_for_download(chunk)) file.report_failed_chunk(chunk);
  return 0;
}
