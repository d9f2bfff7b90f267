// The settings archive read with libarchive: once to list and check every member from its header
// alone, and again to write out exactly the members listed, so what was checked is what is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One member as its header names it: the path without a trailing "/", for a file its size, and
// where its header block starts in the decompressed archive.
struct kzr_sys_archive_member {
  std::string name;
  bool folder = false;
  uint64_t size = 0;
  uint64_t at = 0;
};

struct kzr_sys_archive_limits {
  unsigned parts_max;    // parts of a member's path
  unsigned entries_max;  // members in all
  uint64_t file_max;     // bytes of one file
  uint64_t total_max;    // bytes of all files
};

// Lists the members of a gzip tar archive held in memory, decompressed in memory. Only plain files
// and folders are taken, each named by printable parts (no "\\", no leading "/", no empty, "." or
// ".." part), a folder with no data, a file that is not sparse, within the limits, each in one
// header block of the plain form every tar reads alike (no long-name or pax records, a size in
// octal digits); any other member, a link and a damaged archive refuse it. 0 with *members in
// archive order, or -1 (logged).
[[nodiscard]] int kzr_sys_archive_list(const std::string& archive,
                                       const kzr_sys_archive_limits& limits,
                                       std::vector<kzr_sys_archive_member>* members);

// Writes the archive's members into the host folder dir, which only this process writes: it is
// read again, and each member is written only when it is the next of `members` (as listed): a
// folder with mode 0700 (one already there is taken), a file new with mode 0600, created under
// its parent without following a link. 0, or -1 (logged) with what was written left for the
// caller to remove.
[[nodiscard]] int kzr_sys_archive_extract(const std::string& archive,
                                          const kzr_sys_archive_limits& limits,
                                          const std::vector<kzr_sys_archive_member>& members,
                                          const std::string& dir);
