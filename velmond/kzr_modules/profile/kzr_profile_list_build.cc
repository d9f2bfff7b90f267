// List building: the profile files that belong to the inserted SIM, found by names formed from
// its PLMN or IMSI and its SPN or GID, then the user-defined profiles and the dynamic profile.
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_modules/profile/kzr_profile_data.h"
#include "kzr_modules/profile/kzr_profile_file.h"
#include "kzr_modules/profile/kzr_profile_list.h"

namespace {

// Stands for a missing SPN or GID in the names that carry one.
constexpr const char* kQualifierPlaceholder = "_SPN__NULL_X#*";

struct name_pattern {
  const char* format;  // the first %s takes the key, the second the qualifier
};
constexpr name_pattern kPatterns[] = {{"%s_%s_lte"}, {"%s_%s"}, {"%s_lte"}, {"%s"}};

// Names the create directory may hold; only user-defined profiles and the IMSI file belong there.
constexpr int kMaxListedFiles = 256;

using name_buf = char[KZR_PROFILE_FILENAME_SIZE];

// SIM texts become file names: one that could leave the profile directory, or hold a line break
// or other control character, names no file.
[[nodiscard]] bool usable_name_part(std::string_view text) {
  return !text.empty() && text.find('/') == std::string_view::npos &&
         text.find("..") == std::string_view::npos && kzr_str_is_clean(text);
}

// Reads the type's file of that name and adds it to the list: the read's result.
[[nodiscard]] int add_file(const char* name, int32_t type, kzr_profile_info* scratch) {
  int rc = kzr_profile_list_get_profile_by_filename(name, type, scratch);
  if (rc != 0) return rc;
  scratch->type = type;
  int add_rc = kzr_profile_list_add(name, scratch);
  if (add_rc != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to add profile(%s) to list, rc=%d", name, add_rc);
  return 0;
}

// Appends "_<count>" to the name; false when the name has no room for it.
[[nodiscard]] bool append_count(name_buf name, int count) {
  size_t len = strlen(name);
  return kzr_str_format(name + len, sizeof(name_buf) - len, "_%d", count) == 0;
}

std::string qualifier_of(const kzr_profile_usim_info* sim) {
  int32_t rule = kzr_profile_data_get_default_cfg();
  std::string_view gid1 = kzr_profile_usim_text(sim->gid1);
  std::string_view gid2 = kzr_profile_usim_text(sim->gid2);
  if (rule == 8 && !gid1.empty()) return std::string(gid1);
  if (rule == 9 && !gid2.empty()) return std::string(gid2);
  return std::string(kzr_profile_usim_text(sim->spn));
}

}  // namespace

int kzr_profile_list_add_profile_by_name(const char* key, const char* qualifier, int32_t type) {
  if (!key || !key[0]) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "plmn_or_imsi is NULL!");
    return -1;
  }
  if (!usable_name_part(key)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "plmn_or_imsi cannot name a profile file!");
    return -1;
  }
  if (!qualifier || !usable_name_part(qualifier)) qualifier = kQualifierPlaceholder;
  kzr_profile_info_ptr scratch(kzr_malloc_profile_info(1));
  if (!scratch) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to allocate profile object!");
    return -1;
  }
  bool precise = kzr_profile_data_get_precise_matching() != 0;
  int added = 0;
  for (const name_pattern& p : kPatterns) {
    name_buf base;
    // A name that does not fit names no file.
    if (kzr_str_format(base, sizeof base, p.format, key, qualifier) != 0) continue;
    name_buf name;
    memcpy(name, base, sizeof name);
    // B, B_1, B_2, ... up to the first name that is missing or has no room for its number.
    for (int count = 1; add_file(name, type, scratch.get()) == 0; count++) {
      added++;
      memcpy(name, base, sizeof name);
      if (!append_count(name, count)) break;
    }
    if (added > 0 && precise) break;
  }
  return 0;
}

int kzr_profile_list_add_profile(int32_t type) {
  if (type != E_KZR_PROFILE_TYPE_MATCH && type != E_KZR_PROFILE_TYPE_CUST) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "profile_type(%d) is invalid!", type);
    return -1;
  }
  const kzr_profile_usim_info* sim = kzr_profile_data_get_usim_info();
  std::string qualifier = qualifier_of(sim);
  int rc = 0;
  std::string plmn(kzr_profile_usim_text(sim->plmn));
  if (plmn.empty()) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "PLMN from USIM is NULL!");
  } else {
    rc = kzr_profile_list_add_profile_by_name(plmn.c_str(), qualifier.c_str(), type);
    if (rc != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                  "Failed to search profile for PLMN_%s from customer dir!, rc=%d", plmn.c_str(),
                  rc);
  }
  std::string_view imsi = kzr_profile_usim_text(sim->imsi);
  if (imsi.empty()) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "IMSI from USIM is NULL!");
    return rc;
  }
  int32_t match_len = kzr_profile_data_get_imsi_match_len();
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "imsi_match_len  %d!", match_len);
  if (match_len < 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "imsi_match_len(%d) is invalid!", match_len);
    return -1;
  }
  // An IMSI has at most 15 digits; a longer match length takes all of them.
  std::string key(imsi.substr(0, match_len < 15 ? static_cast<size_t>(match_len) : 15));
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "imsi_match  %s!", key.c_str());
  rc = kzr_profile_list_add_profile_by_name(key.c_str(), qualifier.c_str(), type);
  if (rc != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to search profile for IMSI_%s from customer dir!, rc=%d",
                key.c_str(), rc);
  return rc;
}

int kzr_profile_list_add_user_profile() {
  const char* dir = kzr_profile_list_get_profile_dir(E_KZR_PROFILE_TYPE_USER);
  if (!dir) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "User defined profile dir is NULL!");
    return -1;
  }
  // Every name of the directory is listed, so the IMSI file and stray files take no profile's
  // place.
  std::vector<std::array<char, 256>> slots(kMaxListedFiles);
  std::vector<char*> names;
  for (auto& s : slots) names.push_back(s.data());
  int n = kzr_system_get_filename_from_dir(dir, names.data(), kMaxListedFiles);
  if (n < 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to get filename from dir(%s)!", dir);
    return -1;
  }
  kzr_profile_info_ptr scratch(kzr_malloc_profile_info(1));
  if (!scratch) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to allocate profile object!");
    return -1;
  }
  int rc = 0, taken = 0, left_out = 0;
  for (int i = 0; i < n; i++) {
    const char* name = names[i];
    if (!name[0] || strcmp(name, KZR_PROFILE_IMSI_FILENAME) == 0) continue;
    // An entry keeps at most 127 characters of a name: a longer one could not be found again.
    if (strlen(name) >= KZR_PROFILE_FILENAME_SIZE) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "File name(%.127s...) is too long for a profile!", name);
      continue;
    }
    // A file the writer could not have made, or one past the maximum, is no profile of the list.
    std::string text;
    if (taken >= KZR_PROFILE_USER_MAX ||
        kzr_system_read_text((std::string(dir) + "/" + name).c_str(), &text,
                             KZR_PROFILE_FILE_MAX) != 0 ||
        !kzr_profile_text_valid(text)) {
      left_out++;
      continue;
    }
    taken++;
    rc = kzr_profile_list_get_profile_by_filename(name, E_KZR_PROFILE_TYPE_USER, scratch.get());
    if (rc != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to read profile content of file(%s), rc=%d", name, rc);
      continue;
    }
    scratch->type = E_KZR_PROFILE_TYPE_USER;
    rc = kzr_profile_list_add(name, scratch.get());
    if (rc != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to add profile(%s) to list, rc=%d", name, rc);
  }
  if (left_out)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%d user profile files of %s left out", left_out, dir);
  return rc;
}

int kzr_profile_user_folder_check(const std::string& host_dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  int profiles = 0;
  for (const auto& e : fs::directory_iterator(host_dir, ec)) {
    const std::string name = e.path().filename().string();
    const uintmax_t size = e.file_size(ec);
    if (!e.is_regular_file(ec) || e.is_symlink(ec) ||
        size > static_cast<uintmax_t>(KZR_PROFILE_FILE_MAX))
      return -1;
    // Read with stdio: a stream buffer's read that fails throws out of an iterator over it, which
    // nothing here catches.
    std::string text(static_cast<size_t>(size), '\0');
    std::unique_ptr<FILE, int (*)(FILE*)> f(fopen(e.path().c_str(), "rbe"), fclose);
    if (!f || fread(text.data(), 1, text.size(), f.get()) != text.size()) return -1;
    if (name == KZR_PROFILE_IMSI_FILENAME) {
      if (!kzr_str_is_clean(text.substr(0, text.find_last_not_of('\n') + 1))) return -1;
      continue;
    }
    if (name.size() >= KZR_PROFILE_FILENAME_SIZE || ++profiles > KZR_PROFILE_USER_MAX ||
        !kzr_profile_text_valid(text))
      return -1;
  }
  return ec ? -1 : 0;
}

void kzr_profile_list_load() {
  // Each kind is read on its own: one that cannot be read leaves the others in the list.
  for (int32_t type : {E_KZR_PROFILE_TYPE_CUST, E_KZR_PROFILE_TYPE_MATCH})
    if (kzr_profile_list_add_profile(type) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "profiles of type %d not all listed", type);
  if (kzr_profile_list_add_user_profile() != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "user profiles not all listed");
}

void kzr_profile_list_rebuild() {
  kzr_profile_list_free_all();
  kzr_profile_list_load();
}

void kzr_profile_list_add_profile_all(const char* key, const char* qualifier, int32_t type,
                                      int32_t number) {
  kzr_profile_info_ptr scratch(kzr_malloc_profile_info(1));
  if (!scratch) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to allocate profile object!");
    return;  // the list stays as it was
  }
  kzr_profile_list_free_all();
  name_buf name;
  if (!key || !qualifier || !usable_name_part(key) || !usable_name_part(qualifier) ||
      kzr_str_format(name, sizeof name, "%s_%s_rplmn_%d", key, qualifier, number) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "No network-specific profile name for these SIM data!");
  } else {
    // X, X_1, X_1_2, ...: each variant extends the name tried last.
    for (int count = 1;; count++) {
      const int rc = add_file(name, type, scratch.get());
      if (rc != 0) {
        KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Failed to read profile content of file(%s), rc=%d", name, rc);
        break;
      }
      if (!append_count(name, count)) break;
    }
  }
  kzr_profile_list_load();
}

int kzr_profile_list_add_dynamic_profile() {
  kzr_profile_info* d = kzr_profile_data_get_dynamic_profile();
  memset(d, 0, sizeof *d);
  if (kzr_str_copy(d->name, sizeof d->name, KZR_PROFILE_DYNAMIC_FILENAME) != 0 ||
      kzr_str_copy(d->dial, sizeof d->dial, "*99#") != 0)
    return -1;
  d->type = E_KZR_PROFILE_TYPE_DYNAMIC;
  d->ip = -1;
  // One dynamic entry is enough however often the selection falls back to it.
  if (kzr_profile_list_get_dynamic_profile_id() != 0) return 0;
  int rc = kzr_profile_list_add(KZR_PROFILE_DYNAMIC_FILENAME, d);
  if (rc != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to add profile(%s) to list, rc=%d",
                KZR_PROFILE_DYNAMIC_FILENAME, rc);
  return 0;
}
