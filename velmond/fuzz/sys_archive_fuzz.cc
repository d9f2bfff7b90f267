// The restore's archive input as arbitrary tar bytes (gzipped here, as a backup holds them, each
// block's checksum made right so headers get through). The restore's unpack writes nothing outside
// its working folder and, when it refuses, nothing at all. The archive reader under it, on any
// names, writes what GNU tar lists for the same bytes whenever tar reads them without error: the
// same folders, the same files with the same sizes.
#include <archive.h>
#include <archive_entry.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "kzr_fuzz_scratch.h"
#include "kzr_modules/system/kzr_sys_backup.h"
#include "kzr_modules/system/kzr_sys_backup_archive.h"
#include "kzr_modules/system/kzr_sys_restore.h"

namespace fs = std::filesystem;

namespace {

std::string g_root;

constexpr kzr_sys_archive_limits kLimits = {KZR_SYS_TREE_DEPTH_MAX + 3,
                                            KZR_SYS_TREE_ENTRIES_MAX + 32, KZR_SYS_TREE_BYTES_MAX,
                                            KZR_SYS_TREE_BYTES_MAX};

// Every 512-byte block's checksum field set as tar computes it; a zero block, which ends the
// archive, stays zero.
void fix_checksums(std::string* tar) {
  for (size_t at = 0; at + 512 <= tar->size(); at += 512) {
    char* b = tar->data() + at;
    if (std::all_of(b, b + 512, [](char c) { return c == '\0'; })) continue;
    std::fill(b + 148, b + 156, ' ');
    unsigned sum = 0;
    for (size_t i = 0; i < 512; i++) sum += static_cast<unsigned char>(b[i]);
    snprintf(b + 148, 8, "%06o", sum & 0777777);
    b[155] = ' ';
  }
}

std::string gzip(const std::string& data) {
  std::string out(data.size() + data.size() / 8 + 4096, '\0');
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_raw(a);
  archive_write_set_bytes_per_block(a, 0);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  archive_entry* e = archive_entry_new();
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
  if (archive_write_header(a, e) != ARCHIVE_OK ||
      archive_write_data(a, data.data(), data.size()) != static_cast<la_ssize_t>(data.size()) ||
      archive_write_close(a) != ARCHIVE_OK)
    abort();
  archive_entry_free(e);
  archive_write_free(a);
  out.resize(used);
  return out;
}

// What was written under work: "d <path>" for a folder, "f <path> <size>" for a file.
std::set<std::string> written(const std::string& work) {
  std::set<std::string> got;
  for (const auto& e : fs::recursive_directory_iterator(work)) {
    std::string rel = fs::relative(e.path(), work).string();
    if (e.is_symlink()) abort();
    if (e.is_directory()) {
      got.insert("d " + rel);
    } else if (e.is_regular_file()) {
      got.insert("f " + rel + " " + std::to_string(e.file_size()));
    } else {
      abort();
    }
  }
  return got;
}

// The same from GNU tar's verbose list; false when tar does not read the archive cleanly.
bool tar_lists(const std::string& tar_file, std::set<std::string>* got) {
  FILE* p = popen(("tar --numeric-owner -tvf '" + tar_file + "' 2>/dev/null").c_str(), "r");
  if (!p) return false;
  char line[4096];
  while (fgets(line, sizeof line, p)) {
    std::string l(line);
    if (!l.ends_with('\n')) continue;
    l.pop_back();
    // mode owner size date time name
    size_t at = 0;
    std::string fields[5];
    for (auto& f : fields) {
      size_t start = l.find_first_not_of(' ', at);
      size_t end = l.find(' ', start);
      if (start == std::string::npos || end == std::string::npos) break;
      f = l.substr(start, end - start);
      at = end;
    }
    std::string name = l.substr(std::min(l.size(), at + 1));
    // A volume label is no member and is never written.
    if (fields[0].starts_with('V')) continue;
    if (fields[0].starts_with('d')) {
      if (name.ends_with('/')) name.pop_back();
      got->insert("d " + name);
    } else {
      got->insert("f " + name + " " + fields[2]);
    }
  }
  return pclose(p) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_root.empty()) {
    g_root = kzr_fuzz_scratch_dir("velmond_archive_fuzz");
    setenv("KZR_ROOT", g_root.c_str(), 1);
  }
  std::string tar(reinterpret_cast<const char*>(data), size);
  fix_checksums(&tar);
  const std::string gz = gzip(tar), work = g_root + "/work";

  fs::remove_all(work);
  fs::create_directories(work);
  int rc = kzr_sys_backup_unpack(gz, work);
  // Every check runs before the first write.
  if (rc != 0 && !written(work).empty()) abort();

  fs::remove_all(work);
  fs::create_directories(work);
  std::vector<kzr_sys_archive_member> members;
  rc = kzr_sys_archive_list(gz, kLimits, &members);
  if (rc != 0) {
    if (!written(work).empty()) abort();
    return 0;
  }
  if (kzr_sys_archive_extract(gz, kLimits, members, work) != 0) return 0;
  std::set<std::string> ours = written(work);
  const std::string tar_file = g_root + "/a.tar";
  std::ofstream(tar_file, std::ios::binary | std::ios::trunc) << tar;
  std::set<std::string> listed;
  if (tar_lists(tar_file, &listed) && listed != ours) {
    for (const auto& s : ours) fprintf(stderr, "written: %s\n", s.c_str());
    for (const auto& s : listed) fprintf(stderr, "tar:     %s\n", s.c_str());
    abort();
  }
  return 0;
}
