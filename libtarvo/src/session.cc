#include "session.h"

#include <cstring>

void Session::set_file_set(const file_set_info& set) {
  _files.clear();
  if (!set.file_list) return;
  for (tUInt32 i = 0; i < set.file_nb; ++i) {
    const fwx_file& f = set.file_list[i];
    File& entry = _files[f.file_id];
    entry.url.assign(f.download_url, strnlen(f.download_url, sizeof(f.download_url)));
    entry.size = f.size;
  }
}

const std::string& Session::get_file_url(unsigned file_id) const {
  static const std::string kNone;
  auto it = _files.find(file_id);
  return it == _files.end() ? kNone : it->second.url;
}

tUInt32 Session::get_file_size(unsigned file_id) const {
  auto it = _files.find(file_id);
  return it == _files.end() ? 0 : it->second.size;
}
