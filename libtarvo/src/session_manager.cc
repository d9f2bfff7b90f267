#include "session_manager.h"

#include <algorithm>
#include <cstdlib>

SessionManager::~SessionManager() {
  for (session_info* info : _records) free_session_info(info);
}

void SessionManager::free_session_info(session_info* info) {
  if (info->file_set_info) {
    std::free(info->file_set_info->file_list);
    std::free(info->file_set_info->file_mask);
    std::free(info->file_set_info);
  }
  std::free(info);
}

session_info* SessionManager::create_session_info(unsigned file_nb) {
  auto* info = static_cast<session_info*>(std::calloc(1, sizeof(session_info)));
  if (!info) return nullptr;
  if (file_nb > 0) {
    auto* set = static_cast<file_set_info*>(std::calloc(1, sizeof(file_set_info)));
    auto* files = static_cast<fwx_file*>(std::calloc(file_nb, sizeof(fwx_file)));
    auto* mask = static_cast<tUInt8*>(std::malloc(file_nb));
    if (set && files && mask) {
      for (unsigned i = 0; i < file_nb; ++i) mask[i] = 1;
      set->file_nb = file_nb;
      set->file_list = files;
      set->file_mask = mask;
      info->file_set_info = set;
    } else {
      std::free(set);
      std::free(files);
      std::free(mask);
    }
  }
  MutexLock hold(_records_mutex);
  _records.push_back(info);
  return info;
}

void SessionManager::remove_session_info(session_info* info) {
  {
    MutexLock hold(_records_mutex);
    auto it = std::find(_records.begin(), _records.end(), info);
    if (it == _records.end()) return;
    _records.erase(it);
  }
  free_session_info(info);
}

unsigned SessionManager::session_info_count() {
  MutexLock hold(_records_mutex);
  return static_cast<unsigned>(_records.size());
}
