// Arbitrary decrypted payloads as the session list, the reference file and a session's master
// file, and arbitrary bytes as the session backup file: loading, restoring and reading end with a
// status, never a crash, an over-read or an allocation past the stored-session limits.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "blowfishstream.h"
#include "kzr_fuzz_scratch.h"
#include "session_manager.h"
#include "sessionmasterfile.h"

namespace {

std::string g_repo;

void Store(const std::string& name, const uint8_t* data, size_t size) {
  BlowfishStream stream;
  SessionMasterFile::KeyStream(stream, name, g_repo);
  stream.FinalizeKey();
  for (size_t i = 0; i < size; ++i) stream << static_cast<unsigned char>(data[i]);
  stream.PadAndFinalize();
  if (SessionMasterFile::Save(name, g_repo, stream.Content(), stream.WriteIndex(), nullptr) !=
      eOS_Ok)
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_repo = kzr_fuzz_scratch_dir("tarvo_fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  Store(g_repo, data, size);
  Store("reference.db", data, size);
  SessionManagerTollen manager(g_repo, nullptr, "reference.db");
  unsigned count = 0;
  session_info* list = nullptr;
  manager.get_session_list_on_disk(&count, &list);

  session_info* info = manager.create_session_info(2);
  info->device_info = manager.create_device_info("id", "m", "r", "v", 1, 1006, nullptr);
  info->file_set_info->file_list[0].file_id = 1;
  info->file_set_info->file_list[0].size = 10;
  info->file_set_info->file_list[0].nb_chunk = 1;
  info->file_set_info->file_list[1].file_id = 2;
  strcpy(info->session_name, "fuzzed");
  Store("fuzzed", data, size);
  SmartPointer<Session> session;
  manager.restore(info, g_repo, &session, nullptr, false, true);
  manager.delete_session(info);

  const std::string backup = g_repo + "/session_backup.txt";
  FILE* f = fopen(backup.c_str(), "wb");
  if (!f) abort();
  if (size > 0) fwrite(data, 1, size, f);
  fclose(f);
  session_info* out = nullptr;
  manager.restore_session_info(backup, &out);
  return 0;
}
