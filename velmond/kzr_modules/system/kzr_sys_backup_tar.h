// What a settings archive declares it unpacks to, read from its tar headers alone, so a restore
// can bound what it extracts before tar writes anything.
#pragma once

#include <cstdint>
#include <string>

// Walks the headers of the tar file at the host path and adds up the sizes its members declare.
// Only folders and plain files (with GNU long names and pax size records) are taken: a sparse
// member, whose header may declare any size in a few bytes, and any other kind refuse the archive.
// 0 with *total set, or -1 (logged) for such a member, a member above max or a total above max.
int kzr_sys_tar_declared_size(const std::string& tar_file, uint64_t max, uint64_t* total);
