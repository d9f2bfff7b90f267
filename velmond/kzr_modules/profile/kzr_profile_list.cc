// The profile list: the ring of entries, ids and flag bits, lookups, and the profile files read,
// written and removed through an entry.
#include "kzr_modules/profile/kzr_profile_list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "kzr_common/kzr_oem_settings.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_modules/profile/kzr_profile_data.h"
#include "kzr_modules/profile/kzr_profile_file.h"
#include "kzr_root.h"

namespace {

// By kzr_profile_type; the dynamic profile has no directory.
constexpr const char* kTypeDirs[] = {
    "/kzr-resource/resource/profile/match",
    "/kzr-resource/resource/profile/create",
    "/kzr-resource/resource/profile/cust",
};

// The ring's head is not an entry.
kzr_profile_object head = {&head, &head, 0, 0, 0, {}};

// The step reads e->next after the body has run, so a body must not unlink or free e and then go
// on looping. An empty ring runs the body zero times, since head.next is then the head itself.
#define FOR_EACH_ENTRY(e) for (kzr_profile_object* e = head.next; e != &head; e = e->next)

[[nodiscard]] bool ring_empty() { return head.next == &head; }

// The old tail must be linked to e before head.prev moves, or its address is lost. In an empty
// ring head.prev is the head, so the same four lines set head.next as well and need no special
// case.
void ring_append(kzr_profile_object* e) {
  e->prev = head.prev;
  e->next = &head;
  head.prev->next = e;
  head.prev = e;
}

// The entry must be in the ring, since both neighbours are written through its links. Freeing it
// is left to the caller.
void ring_unlink(kzr_profile_object* e) {
  e->prev->next = e->next;
  e->next->prev = e->prev;
  e->next = e->prev = nullptr;
}

[[nodiscard]] bool list_is_empty_logged() {
  if (!ring_empty()) return false;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Profile list is empty!");
  return true;
}

using path_buf = char[256];

// The device path of the entry's file; -1 when the type has no directory or the path is cut.
[[nodiscard]] int form_path(path_buf path, int32_t type, const char* filename) {
  // A type without a directory ends here, which is how reading, writing and deleting refuse a file
  // for it. The size below is taken from path_buf because the array parameter is really a pointer,
  // whose sizeof would be the pointer's.
  const char* dir = kzr_profile_list_get_profile_dir(type);
  if (!dir) return -1;
  return kzr_str_format(path, sizeof(path_buf), "%s/%s", dir, filename);
}

}  // namespace

kzr_profile_info* kzr_malloc_profile_info(int32_t count) {
  // A negative count would turn into a huge size_t in the cast. The memory comes from calloc, so
  // it must go back through kzr_free_profile_info and not through delete.
  if (count < 1) return nullptr;
  return static_cast<kzr_profile_info*>(
      calloc(static_cast<size_t>(count), sizeof(kzr_profile_info)));
}

void kzr_free_profile_info(kzr_profile_info* profile) { free(profile); }

// The pointer leads into the ring itself and dangles once that entry is deleted or the list is
// freed or rebuilt, whereas an id can be looked up again.
kzr_profile_object* kzr_profile_list_get_profile_object(int32_t id) {
  FOR_EACH_ENTRY(e) {
    if (e->profile_id == id) return e;
  }
  return nullptr;
}

int32_t kzr_profile_list_get_profile_id(const char* filename) {
  if (!filename || !filename[0]) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "Input parameter is invalid!");
    return 0;
  }
  if (list_is_empty_logged()) return 0;
  // The type is not compared: if two directories hold a file of the same name, the entry added
  // first wins.
  FOR_EACH_ENTRY(e) {
    if (strcmp(e->profile_filename, filename) == 0) return e->profile_id;
  }
  KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "Failed to get profile id by filename(%s)!", filename);
  return 0;
}

// The list keeps file names only, so each entry's profile is loaded in turn until one matches; a
// lookup can cost one file read per entry.
int32_t kzr_profile_list_get_profile_id_by_profile_name(const char* name) {
  if (!name || !name[0]) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "Input parameter is invalid!");
    return 0;
  }
  // One record serves all the reads below and is freed by its owner on every return.
  kzr_profile_info_ptr scratch(kzr_malloc_profile_info(1));
  if (!scratch) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to allocate profile object!");
    return -1;
  }
  if (list_is_empty_logged()) return 0;
  FOR_EACH_ENTRY(e) {
    // The dynamic profile has no file; an unreadable file hides none of the entries after it.
    int rc = kzr_profile_list_get_profile(e, scratch.get());
    if (rc != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                  "Failed to read profile content of file(%s), profile_type=%d, rc=%d",
                  e->profile_filename, e->profile_type, rc);
      continue;
    }
    if (strcmp(scratch->name, name) == 0) return e->profile_id;
  }
  KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "Failed to get profile id by filename(%s)!", name);
  return 0;
}

// An empty list is no error here and is not logged: kzr_profile_list_add_dynamic_profile uses the
// 0 to learn that it still has to append the entry.
int32_t kzr_profile_list_get_dynamic_profile_id() {
  FOR_EACH_ENTRY(e) {
    if (e->profile_type == E_KZR_PROFILE_TYPE_DYNAMIC) return e->profile_id;
  }
  return 0;
}

int32_t kzr_profile_list_get_profile_id_by_flag(int32_t bit) {
  // The range check keeps the shift below defined; with 1u even bit 31 is a valid mask.
  if (bit < 0 || bit > 31 || list_is_empty_logged()) return 0;
  FOR_EACH_ENTRY(e) {
    if (e->profile_id_flag & (1u << bit)) return e->profile_id;
  }
  return 0;
}

int32_t kzr_profile_list_get_default_profile_id() {
  return kzr_profile_list_get_profile_id_by_flag(E_KZR_PROFILE_FLAG_DEFAULT);
}

int32_t kzr_profile_list_get_current_profile_id() {
  return kzr_profile_list_get_profile_id_by_flag(E_KZR_PROFILE_FLAG_CURRENT);
}

int32_t kzr_profile_list_get_circle_profile_id() {
  return kzr_profile_list_get_profile_id_by_flag(E_KZR_PROFILE_FLAG_CIRCLE);
}

int32_t kzr_profile_list_get_next_profile_id(int32_t id) {
  if (list_is_empty_logged()) return 0;
  FOR_EACH_ENTRY(e) {
    if (e->profile_id != id) continue;
    // The head is stepped over because it carries no profile. With ids 1, 2, 3 the id after 2 is 3
    // and after 3 is 1; a lone entry is followed by itself, so a caller that rotates must notice
    // when it is back at its start.
    return e->next == &head ? head.next->profile_id : e->next->profile_id;
  }
  return 0;
}

int kzr_profile_list_get_profile_ids(int32_t* ids, int32_t capacity) {
  if (!ids || capacity < 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                "Input parameters are invalid(profile_ids=%p, profile_ids_len=%d)",
                static_cast<void*>(ids), capacity);
    return -1;
  }
  int n = 0;
  FOR_EACH_ENTRY(e) {
    // Tested before the store, so a full array is never written past; ids beyond the capacity are
    // dropped without a log.
    if (n == capacity) break;
    if (e->profile_id != 0) ids[n++] = e->profile_id;
  }
  return n;
}

// kzr_profile_list_add does not apply this limit itself, so a caller has to ask first. Entries of
// other types do not count: 14 user-defined ones give 0, 15 give 1.
int kzr_profile_list_user_defined_profile_is_full() {
  int count = 0;
  FOR_EACH_ENTRY(e) {
    if (e->profile_type == E_KZR_PROFILE_TYPE_USER) count++;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "cur_cnt=%d, max_cnt=%d", count, KZR_PROFILE_USER_MAX);
  return count >= KZR_PROFILE_USER_MAX;
}

int32_t kzr_profile_list_get_new_profile_id() {
  // Ids grow along the ring, so the tail holds the highest. With 1, 2, 3, deleting 2 makes the
  // next id 4, but deleting 3 makes it 3 again, so an id kept past a deletion may name another
  // profile.
  return ring_empty() ? 1 : head.prev->profile_id + 1;
}

const char* kzr_profile_list_get_profile_dir(int32_t type) {
  // Checked against the table's own size, so a directory added to kTypeDirs is accepted without a
  // change here.
  if (type < 0 || type >= static_cast<int32_t>(std::size(kTypeDirs))) return nullptr;
  return kTypeDirs[type];
}

int kzr_profile_list_add(const char* filename, const kzr_profile_info* profile) {
  if (!filename || !profile) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Input parameters are invalid(filename=%p, profile=%p)",
                static_cast<const void*>(filename), static_cast<const void*>(profile));
    return -1;
  }
  // The braces zero the entry, so it starts with no flag bits.
  auto* e = new (std::nothrow) kzr_profile_object{};
  if (!e) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to allocate buffer for profile entry!");
    return -1;
  }
  // Nothing is linked yet, so a name that does not fit only needs the entry freed.
  if (kzr_str_copy(e->profile_filename, sizeof e->profile_filename, filename) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "profile file name too long: %.160s", filename);
    delete e;
    return -1;
  }
  e->profile_type = profile->type;
  // Must come before ring_append: afterwards the tail would be this entry, whose id is still 0,
  // and every new entry would get id 1.
  e->profile_id = kzr_profile_list_get_new_profile_id();
  ring_append(e);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Add profile(filename=%s, id=%d, type=%d)!", e->profile_filename,
              e->profile_id, e->profile_type);
  return 0;
}

int kzr_profile_list_set_profile_id_flag(int32_t id, int32_t bit) {
  if (bit < 0 || bit > 31) return -1;
  // The holder is looked up before the bit is set; later, the search could stop at the new entry
  // and the old one would keep its bit. An unknown id returns before any flag changes, so the old
  // holder then stays.
  int32_t old_id = kzr_profile_list_get_profile_id_by_flag(bit);
  kzr_profile_object* e = kzr_profile_list_get_profile_object(id);
  if (!e) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Cann't find this profile(id=%d) from profile list!", id);
    return -1;
  }
  e->profile_id_flag |= 1u << bit;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "new: profile_id_flag[id_%d]=0x%x, old_id=%d, flag_bit=0x%x", id,
              e->profile_id_flag, old_id, bit);
  // Setting the bit on its present holder must not clear it again, hence the null. With bit 1
  // moving from id 1 to id 3, id 3 gains mask 0x2 and id 1 loses it, their other bits untouched.
  kzr_profile_object* old = old_id != id ? kzr_profile_list_get_profile_object(old_id) : nullptr;
  if (old) {
    old->profile_id_flag &= ~(1u << bit);
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "old: profile_id_flag[id_%d]=0x%x", old_id, old->profile_id_flag);
  }
  return 0;
}

int kzr_profile_list_set_default_profile_id(int32_t id) {
  return kzr_profile_list_set_profile_id_flag(id, E_KZR_PROFILE_FLAG_DEFAULT);
}

int kzr_profile_list_set_current_profile_id(int32_t id) {
  return kzr_profile_list_set_profile_id_flag(id, E_KZR_PROFILE_FLAG_CURRENT);
}

int kzr_profile_list_set_circle_profile_id(int32_t id) {
  return kzr_profile_list_set_profile_id_flag(id, E_KZR_PROFILE_FLAG_CIRCLE);
}

// On success the entry is freed, so the caller's pointer must not be used again; on -1 it is still
// in the ring.
int kzr_profile_list_delete_profile(kzr_profile_object* entry) {
  if (!entry) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Input parameter is NULL!");
    return -1;
  }
  if (entry->profile_type != E_KZR_PROFILE_TYPE_DYNAMIC) {
    path_buf path;
    if (form_path(path, entry->profile_type, entry->profile_filename) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to get profile dir for profile type(%d)!",
                  entry->profile_type);
      return -1;
    }
    // Made before the unlink and alive until the block ends, so it spans the removal; if it is not
    // ok the file is not touched.
    kzr_settings_commit commit(path);
    if (!commit.ok()) return -1;
    if (unlink(kzr_root_path(path).c_str()) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to remove %s, rc=%d", path, -errno);
      return -1;
    }
  }
  ring_unlink(entry);
  delete entry;
  return 0;
}

// Takes the first entry until the head points to itself, rather than using FOR_EACH_ENTRY, which
// would read the link of a freed entry.
void kzr_profile_list_free_all() {
  while (!ring_empty()) {
    kzr_profile_object* e = head.next;
    ring_unlink(e);
    delete e;
  }
}

std::vector<kzr_profile_object> kzr_profile_list_save() {
  std::vector<kzr_profile_object> saved;
  // The copies also carry next and prev, which point into the live ring and must not be followed
  // from the vector.
  FOR_EACH_ENTRY(e) saved.push_back(*e);
  return saved;
}

int kzr_profile_list_put_back(const std::vector<kzr_profile_object>& saved) {
  kzr_profile_list_free_all();
  for (const kzr_profile_object& s : saved) {
    // The copied links are stale until ring_append overwrites both. Ids and flags are kept rather
    // than given anew, and the order is the saved one, so the next new id is again what it was at
    // the save.
    auto* e = new (std::nothrow) kzr_profile_object(s);
    if (!e) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to allocate buffer for profile entry!");
      return -1;
    }
    ring_append(e);
  }
  return 0;
}

int kzr_profile_list_get_profile_by_filename(const char* filename, int32_t type,
                                             kzr_profile_info* profile) {
  path_buf path;
  // form_path comes last so that it never formats a null name. The path may be unset when this
  // fails, which is why the log shows the inputs instead.
  if (!filename || !filename[0] || !profile || form_path(path, type, filename) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "profile_type=%d, profile_filename=%s, proifle=%p", type,
                filename ? filename : "NULL", static_cast<void*>(profile));
    return -1;
  }
  // A missing file is logged low because it is an ordinary outcome: list building tries numbered
  // names until one is absent.
  if (!kzr_system_path_exists(path)) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "%s does not exist, rc=%d", path, -errno);
    return -1;
  }
  int rc = kzr_profile_common_read_profile(path, profile);
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to read profile from %s, rc=%d", path, rc);
  return rc;
}

int kzr_profile_list_get_profile(const kzr_profile_object* entry, kzr_profile_info* profile) {
  if (!entry || !profile) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Input parameters are invalid(profile_object=%p, profile=%p)!",
                static_cast<const void*>(entry), static_cast<void*>(profile));
    return -1;
  }
  // The dynamic record is copied whole, so a caller may change its copy without altering the
  // shared one.
  if (entry->profile_type == E_KZR_PROFILE_TYPE_DYNAMIC) {
    *profile = *kzr_profile_data_get_dynamic_profile();
  } else {
    int rc = kzr_profile_list_get_profile_by_filename(entry->profile_filename, entry->profile_type,
                                                      profile);
    if (rc != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                  "Failed to read profile content of file(%s), profile_type=%d, rc=%d",
                  entry->profile_filename, entry->profile_type, rc);
      return -1;
    }
  }
  // Set after either source, because the type and id in a record that was read need not be this
  // entry's.
  profile->type = entry->profile_type;
  profile->id = entry->profile_id;
  return 0;
}

int kzr_profile_list_set_profile(const kzr_profile_object* entry, const kzr_profile_info* profile) {
  if (!entry || !profile) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Input parameters are invalid(profile_object=%p, profile=%p)!",
                static_cast<const void*>(entry), static_cast<const void*>(profile));
    return -1;
  }
  path_buf path;
  // The dynamic profile is refused here without a test of its own, as its type has no directory.
  if (form_path(path, entry->profile_type, entry->profile_filename) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to get profile dir for profile type(%d)!",
                entry->profile_type);
    return -1;
  }
  int rc = kzr_profile_common_write_profile(path, profile);
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to write profile into %s, rc=%d", path, rc);
  return rc;
}

int kzr_profile_list_profile_dir_init() {
  // The parent stands first because mkdir creates a single level; the three type directories lie
  // inside it.
  const char* const dirs[] = {
      KZR_PROFILE_DIR,
      kTypeDirs[E_KZR_PROFILE_TYPE_CUST],
      kTypeDirs[E_KZR_PROFILE_TYPE_USER],
      kTypeDirs[E_KZR_PROFILE_TYPE_MATCH],
  };
  int rc = 0;
  for (const char* dir : dirs) {
    if (kzr_system_path_exists(dir)) {
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "%s is already exist!", dir);
      continue;
    }
    rc = mkdir(kzr_root_path(dir).c_str(), 0755) == 0 ? 0 : -1;
    if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to mkdir(%s), rc=%d", dir, -errno);
  }
  return rc;
}
