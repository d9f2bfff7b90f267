/*
 * Builds the plain C records that describe a download session, derives a name and an id from them,
 * and keeps the running sessions in a table by name. A caller first fills a session record with
 * its device and file set, because the name is computed from both. create_new_session then writes
 * the name into the record, registers a session object under it and files the record by id. Later
 * lookups use the name stored in the record, while the check for a stored session computes it
 * afresh. The concrete session type comes from a factory method that each derived manager
 * supplies.
 */
#include "session_manager.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "filelog.h"
#include "myhash.h"
#include "sessionmasterfile.h"

namespace {

// A fixed-size field that is completely full may have no terminating zero; strnlen keeps the read
// within the field.
std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

std::string Sha1Hex(const std::string& text) {
  unsigned char digest[20];
  sha1_digest(text.data(), static_cast<unsigned>(text.size()), digest);
  char hex[41];
  Bin2Ascii(digest, sizeof(digest), hex, 1);
  return std::string(hex, 40);
}

}  // namespace

void safe_memcpy(char* dst, const char* source, int maxlen) {
  // Past this test dst has room for at least one byte, which both the empty result and the
  // terminator rely on.
  if (maxlen <= 0) return;
  if (!source) {
    fputs("\nASSERT: safe_memcpy: Source buffer is NULL\n", stderr);
    dst[0] = '\0';
    return;
  }
  size_t len = strlen(source);
  // A text of exactly maxlen characters is already too long, since the zero needs a byte: with
  // maxlen 30, 29 characters fit and 30 are cut to 29.
  if (len >= static_cast<size_t>(maxlen)) {
    fprintf(stderr, "\nASSERT: safe_memcpy: len=%u<maxlen=%u\n", static_cast<unsigned>(len),
            static_cast<unsigned>(maxlen));
    len = static_cast<size_t>(maxlen) - 1;
  }
  memcpy(dst, source, len);
  dst[len] = '\0';
}

tUInt32 create_session_id(const char* name) {
  if (!name) return 0;
  size_t len = strlen(name);
  tUInt32 id = 0;
  for (size_t k = 0; k < (len + 1) / 2; ++k) {
    // An odd length lends the terminating zero as the last unit's high byte.
    tUInt32 lo = static_cast<unsigned char>(name[2 * k]);
    tUInt32 hi = static_cast<unsigned char>(name[2 * k + 1]);
    // For "ABC" the units are 0x4241 and 0x0043; the second is shifted by 1 to 0x0086, and the id
    // is 0x42C7. The largest shift is 15, so a 16-bit unit loses no bits. Different names can
    // share an id.
    id ^= ((hi << 8) | lo) << (k % 16);
  }
  return id;
}

SessionManager::SessionManager(const std::string& repository, FileLog* log,
                               const std::string& reference_file)
    : _repository(repository), _reference_file(reference_file), _log(log) {
  load_session_on_disk();
  init_reference();
}

void SessionManager::Debug(const std::string& text) const {
  if (_log) _log->AppendDebug(text);
}

void SessionManager::Error(const std::string& text) const {
  if (_log) _log->AppendError(text);
}

// Returns null for zero files or when memory runs out, after releasing what it had already
// allocated. The parts come from malloc and calloc, so they must be released with free, not
// delete.
file_set_info* SessionManager::create_file_set_info(unsigned file_nb) {
  Debug("SessionManager::create_file_set_info:  ------file_nb =" + std::to_string(file_nb));
  if (file_nb == 0) return nullptr;
  auto* set = static_cast<file_set_info*>(std::calloc(1, sizeof(file_set_info)));
  if (!set) {
    Error("SessionManager::create_file_set_info:  ------file_set_info==NULL, create fail");
    return nullptr;
  }
  set->file_nb = file_nb;
  set->file_mask = static_cast<tUInt8*>(std::malloc(file_nb));
  if (!set->file_mask) {
    Error(
        "SessionManager::create_file_set_info:  ------file_set_info->file_mask==NULL, create "
        "->file_mask fail");
    std::free(set);
    return nullptr;
  }
  memset(set->file_mask, 1, file_nb);  // every file selected for download
  // Zeroed memory makes the text fields of each file read as empty until they are filled.
  set->file_list = static_cast<fwx_file*>(std::calloc(file_nb, sizeof(fwx_file)));
  if (!set->file_list) {
    Error(
        "SessionManager::create_file_set_info:  ------file_set_info->file_list==NULL, create "
        "->file_list fail");
    std::free(set->file_mask);
    std::free(set);
    return nullptr;
  }
  return set;
}

session_info* SessionManager::create_session_info(unsigned file_nb) {
  auto* info = static_cast<session_info*>(std::calloc(1, sizeof(session_info)));
  if (!info) return nullptr;
  Debug("###############SessionManager::create_session_info:file_nb =" + std::to_string(file_nb));
  info->file_set_info = create_file_set_info(file_nb);
  // The record is listed even when its file set is null, as it is for file_nb 0, so callers have
  // to check that member before using it.
  _session_info_records.push_back(info);
  return info;
}

fwx_device_info* SessionManager::create_device_info(
    const char* device_id, const char* model, const char* commercial_reference, const char* version,
    tFWXUpgradeMode upgrade_mode, tFWXClientType client_type, fwx_report_info* report_info) {
  auto* device = static_cast<fwx_device_info*>(std::calloc(1, sizeof(fwx_device_info)));
  if (!device) return nullptr;
  _device_info_records.push_back(device);
  // Constructing a std::string from a null pointer is undefined, so a missing text is logged as
  // "(null)"; safe_memcpy then leaves its field empty.
  auto text = [](const char* s) { return std::string(s ? s : "(null)"); };
  Debug("SessionManager::create_device_info............. \n");
  Debug("SessionManager::create_device_info.......report_info=0? =" +
        std::string(report_info ? "0" : "1"));
  Debug("SessionManager::create_device_info......DEVICE_ID =" + text(device_id) +
        ",MODEL=" + text(model) + ",commercial_reference=" + text(commercial_reference) +
        ",VERSION=" + text(version));
  safe_memcpy(device->device_id, device_id, 30);
  safe_memcpy(device->model, model, 30);
  safe_memcpy(device->com_ref, commercial_reference, 30);
  safe_memcpy(device->version, version, 30);
  device->upgrade_mode = upgrade_mode;
  device->client_type = client_type;
  // Only the pointer is kept, so the caller's array has to outlive any use of it through this
  // record.
  device->report_info = report_info;
  device->test_device = 0;
  if (report_info) {
    Debug("SessionManager::create_device_info.......report_info!=0 ");
    // The array ends at the first pair whose name or value is null. Only the first "test_device"
    // entry counts, and only the exact value "1" sets the flag.
    for (fwx_report_info* pair = report_info; pair->name && pair->value; ++pair) {
      if (strcmp(pair->name, "test_device") != 0) continue;
      if (strcmp(pair->value, "1") == 0) {
        device->test_device = 1;
        Debug("SessionManager::create_device_info.:  --------- is test device! ");
      }
      break;
    }
  }
  return device;
}

void SessionManager::remove_session_info(session_info* info) {
  auto it = std::find(_session_info_records.begin(), _session_info_records.end(), info);
  // A pointer that is not in the list is ignored without being dereferenced, so removing the same
  // record twice does not free it twice.
  if (it == _session_info_records.end()) return;
  _session_info_records.erase(it);
  // Cleared before the record is freed, so current_session_info() does not return a dangling
  // pointer.
  if (_current_session_info == info) _current_session_info = nullptr;
  free_session_info(info);
}

// Joins reference, model, file set UID and target version with "#". Missing parts stay empty but
// keep their separators. `info` itself must not be null.
const std::string& SessionManager::get_session_name(session_info* info) {
  static std::string name;
  const fwx_device_info* device = info->device_info;
  const file_set_info* set = info->file_set_info;
  std::string com_ref = device ? Field(device->com_ref, sizeof(device->com_ref)) : "";
  Debug("SessionManager::get_session_name: Com Ref: '" + com_ref + "'!");
  // References that differ only in the variant letter two after an early dash share sessions.
  size_t dash = com_ref.find('-');
  // "ABCD-EFGHIJK" has its dash at 4 and 12 characters, so it becomes "ABCD-E*GHIJK". The length
  // test keeps dash + 2 inside the text.
  if ((dash == 4 || dash == 5) && com_ref.size() >= 12) com_ref[dash + 2] = '*';
  Debug("SessionManager::get_session_name: Generic Com Ref: '" + com_ref + "'!");
  std::string uid;
  if (set && set->file_nb > 0 && set->file_list) {
    std::vector<std::string> checksums;
    for (tUInt32 i = 0; i < set->file_nb; ++i) {
      std::string checksum = Field(set->file_list[i].checksum, 40);
      Debug("SessionManager::get_session_name: File Set: File #" + std::to_string(i) + " => '" +
            checksum + "'!");
      checksums.push_back(checksum);
    }
    // Sorting makes the UID independent of the order in which the files are listed: checksums b, a
    // and a, b both give "VANTOLE#a#b". A change to this format would rename every session that
    // has files, and stored ones would no longer be found.
    std::sort(checksums.begin(), checksums.end());
    std::string footprint = "VANTOLE";
    for (size_t i = 0; i < checksums.size(); ++i) {
      Debug("SessionManager::get_session_name: File Set: File #" + std::to_string(i) + " => '" +
            checksums[i] + "'!");
      footprint += "#" + checksums[i];
    }
    Debug("SessionManager::get_session_name: Fileset FootPrint: '" + footprint + "'!");
    uid = Sha1Hex(footprint);
  }
  Debug("SessionManager::get_session_name: Fileset UID: '" + uid + "'!");
  std::string formed = com_ref + "#" + (device ? Field(device->model, sizeof(device->model)) : "") +
                       "#" + uid + "#" +
                       (set ? Field(set->to_version, sizeof(set->to_version)) : "");
  // In this mode the starting version is part of the identity, so upgrades to one target from two
  // versions are separate sessions.
  if (device && device->upgrade_mode == 2)
    formed += "#" + (set ? Field(set->from_version, sizeof(set->from_version)) : "");
  // The name must fit the record's field and stay unique: a longer one keeps its head and ends
  // in "~" and the SHA-1 of the whole name.
  if (formed.size() > kMaxNameLength)
    formed = formed.substr(0, kMaxNameLength - 41) + "~" + Sha1Hex(formed);
  // A shortened name is (kMaxNameLength - 41) + 1 + 40 characters, exactly the limit. The hash is
  // taken before `formed` is overwritten, so it covers the full name.
  name = formed;
  Debug("SessionManager::get_session_name: name: '" + name + "'!");
  return name;
}

// Needs session_name to be filled already. A session registered earlier under the same name is
// replaced in the table.
SmartPointer<Session> SessionManager::register_session_info(session_info* info) {
  std::string name = Field(info->session_name, sizeof(info->session_name));
  SmartPointer<Session> session(create_new_session_instance(info));
  _live_sessions[name] = session;
  _current_session_info = info;
  Debug("~~~~~~~~~~~register_session_info: name is " + name + "\n");
  return session;
}

int SessionManager::create_new_session(session_info* info) {
  // Copied, because the returned reference points to text that the next naming call overwrites.
  std::string name = get_session_name(info);
  tUInt32 id = create_session_id(name.c_str());
  memset(info->session_name, 0, sizeof(info->session_name));
  // Passing one less than the field size leaves room for size - 2 characters, which is
  // kMaxNameLength, so a name from get_session_name is not cut. This has to come before
  // registration, which reads the field.
  safe_memcpy(info->session_name, name.c_str(), sizeof(info->session_name) - 1);
  register_session_info(info);
  // emplace keeps the record already filed under an equal id, whereas the table by name takes the
  // newer session.
  _sessions_by_id.emplace(id, info);
  return 1;
}

// Searches memory only, by the name stored in the record. A null record or an unknown name gives
// an empty pointer.
SmartPointer<Session> SessionManager::get_session(session_info* info) {
  if (!info) return SmartPointer<Session>();
  auto it = _live_sessions.find(Field(info->session_name, sizeof(info->session_name)));
  return it == _live_sessions.end() ? SmartPointer<Session>() : it->second;
}

// Asks the repository, not memory, and works before session_name is filled. It overwrites the
// shared name text.
bool SessionManager::does_exists(session_info* info, const std::string& repository) {
  return SessionMasterFile::DoesSessionExists(get_session_name(info), repository, _log);
}

// The new object is returned as a raw pointer; register_session_info puts it straight into a
// SmartPointer.
Session* SessionManagerGeneral::create_new_session_instance(session_info* info) {
  return new sessionGeneral(info, this, _repository, _log);
}

Session* SessionManagerTollen::create_new_session_instance(session_info* info) {
  return new sessionTollen(info, this, _repository, _log);
}
