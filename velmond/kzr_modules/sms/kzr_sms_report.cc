// Delivery reports kept across restarts: the ten-line record of the report files, loading the
// files into the report lists, rewriting a file after reports were removed, and the unread-report
// flag.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_host.h"
#include "kzr_modules/sms/kzr_sms.h"
#include "kzr_modules/sms/kzr_sms_list_internal.h"
#include "kzr_no_space.h"
#include "kzr_root.h"

namespace {

constexpr size_t kLineMax = 1022;
constexpr int kFieldLines = 8;

std::atomic<int> sms_unread_report_flag{0};

// The storage's file, or null for a storage without one.
const char* report_path(int storage) {
  if (storage == 0) return "/usr/oem/report_uim";
  if (storage == 1) return "/usr/oem/report_nv";
  return nullptr;
}

kzr_sms_report_list* list_of(kzr_sms_report_root* root, int storage) {
  if (!root) return nullptr;
  return storage == 1 ? &root->nv : storage == 0 ? &root->uim : nullptr;
}

// A record's text as the file may hold it: values from the network lose control characters and
// ":", so a crafted report can neither add lines nor move a value into another field.
std::string file_text(const char* text, size_t max) {
  std::string out;
  for (size_t i = 0; i < max && text[i]; i++) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F || c == ':') continue;
    out += static_cast<char>(c);
  }
  return out;
}

// One line without its line feed; false at the end of the file, or for a line that runs past
// kLineMax characters (the rest of it is consumed) with *too_long set.
[[nodiscard]] bool read_line(FILE* fp, std::string* line, bool* too_long) {
  line->clear();
  *too_long = false;
  int c;
  while ((c = fgetc(fp)) != EOF && c != '\n') {
    if (line->size() < kLineMax) {
      line->push_back(static_cast<char>(c));
    } else {
      *too_long = true;
    }
  }
  return c != EOF || !line->empty();
}

// The value after the last ":" of a field line; false when the line has none.
[[nodiscard]] bool field_value(const std::string& line, std::string* value) {
  size_t colon = line.rfind(':');
  if (colon == std::string::npos) return false;
  *value = line.substr(colon + 1);
  return true;
}

[[nodiscard]] int32_t decimal(const std::string& v) {
  return static_cast<int32_t>(strtol(v.c_str(), nullptr, 10));
}

// Reads the eight field lines and the closing line of a record into node; false for a record that
// is cut off or holds a field that does not fit.
[[nodiscard]] bool read_record(FILE* fp, kzr_sms_msg_record* r) {
  std::string line, v[kFieldLines];
  bool too_long = false;
  for (auto& value : v) {
    if (!read_line(fp, &line, &too_long) || too_long || !field_value(line, &value)) return false;
  }
  if (!read_line(fp, &line, &too_long) || line != "}") return false;
  if (v[2].size() >= KZR_SMS_NUMBER_SIZE || v[6].size() >= KZR_SMS_CONTENT_SIZE) return false;
  r->report_id = static_cast<uint8_t>(decimal(v[0]));
  r->report_type = decimal(v[1]);
  std::memcpy(r->number, v[2].data(), v[2].size());
  r->time = static_cast<uint32_t>(decimal(v[3]));
  r->report_time = static_cast<uint32_t>(decimal(v[4]));
  r->tag_type = static_cast<uint32_t>(decimal(v[5]));
  std::memcpy(r->content, v[6].data(), v[6].size());
  r->content_len = static_cast<uint16_t>(v[6].size());
  r->msg_id = static_cast<uint32_t>(strtoul(v[7].c_str(), nullptr, 10));
  r->sms_report = 1;
  return true;
}

// Loads one storage's file into its list; 0 also when the file is absent.
[[nodiscard]] int load_storage(int storage, kzr_sms_report_root* root) {
  std::string path = kzr_root_path(report_path(storage));
  FILE* fp = fopen(path.c_str(), "r");
  if (!fp) {
    if (errno == ENOENT) {
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "%s not found", storage ? "report_nv" : "report_uim");
      return 0;
    }
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "fopen report file error!");
    return -1;
  }
  int rc = kzr_init_report_list(fp, list_of(root, storage));
  fclose(fp);
  if (rc < 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "init report file list error");
    return -1;
  }
  return 0;
}

}  // namespace

int kzr_wirte_node_to_reportfile(const kzr_sms_msg_record* r, FILE* fp) {
  fprintf(fp,
          "{\nreport_id:%d\nreport_type:%d\nnumber:%s\ntimestamp:%d\nreport_time:%d\n"
          "read_or_not:%d\ncontent:%s\nmsg_id:%u\n}\n",
          r->report_id, r->report_type, file_text(r->number, sizeof r->number).c_str(),
          static_cast<int32_t>(r->time), static_cast<int32_t>(r->report_time),
          static_cast<int32_t>(r->tag_type), file_text(r->content, sizeof r->content).c_str(),
          r->msg_id);
  return 0;
}

int kzr_init_report_list(FILE* fp, kzr_sms_report_list* list) {
  if (!fp || !list) return -1;
  int first = fgetc(fp);
  if (first == EOF) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "file is empty!");
    return 1;
  }
  ungetc(first, fp);
  std::string line;
  bool too_long = false;
  while (read_line(fp, &line, &too_long)) {
    if (line.empty() || line[0] != '{') continue;
    kzr_sms_msg_record record = {};
    if (!read_record(fp, &record)) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "bad report record dropped");
      continue;
    }
    kzr_sms_msg_node* node = nullptr;
    if (kzr_sms_alloc_msg_node(&node) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "msg_list_creat_node failed!");
      return -1;
    }
    node->node = record;
    if (kzr_insert_node_to_list_head(node, list) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "insert node to list failure");
      kzr_sms_free_msg_node_chain(node);
    }
  }
  return 0;
}

int kzr_oem_report_list_init() {
  kzr_sms_report_root* root = kzr_sms_report_root_ptr.load();
  if (root) {
    kzr_free_report_list(2, root);
  } else {
    root = static_cast<kzr_sms_report_root*>(calloc(1, sizeof(kzr_sms_report_root)));
    if (!root) return -1;
    kzr_sms_report_root_ptr.store(root);
  }
  bool uim_failed = load_storage(0, root) != 0;
  if (uim_failed) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "init nim report list fail");
    kzr_free_report_list(0, root);
  }
  if (load_storage(1, root) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "init nv report list fail");
    kzr_free_report_list(1, root);
    return -1;
  }
  kzr_sms_set_report_list_inited(1);
  return 0;
}

int kzr_sync_report_msg_to_reportfile_by_storagetype(const kzr_sms_msg_node* node, int storage) {
  const char* path = report_path(storage);
  FILE* fp = path && node ? fopen(kzr_root_path(path).c_str(), "a") : nullptr;
  if (!fp) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "fopen report file error!");
    return -1;
  }
  bool failed = kzr_wirte_node_to_reportfile(&node->node, fp) != 0 || ferror(fp) != 0;
  if (fclose(fp) != 0 || failed) {
    kzr_no_space_note(errno);
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "write node to report file error!");
    return -1;
  }
  kzr_host_sync();
  return 0;
}

int kzr_dele_file_report() {
  int storage = g_sms_data.cfg_data.storage_type;
  const char* path = report_path(storage);
  if (!path) return 0;
  const std::string file = kzr_root_path(path), fresh = file + ".new";
  kzr_sms_report_list* list = list_of(kzr_sms_report_root_ptr.load(), storage);
  // The new contents are written beside the file and replace it at once: a stop halfway keeps
  // one or the other whole. An empty list writes nothing, and the file goes.
  unlink(fresh.c_str());
  int rc = list ? kzr_update_report_file(fresh.c_str(), list) : 0;
  if (rc == 0) {
    const bool written = access(fresh.c_str(), F_OK) == 0;
    rc = written ? rename(fresh.c_str(), file.c_str())
                 : (unlink(file.c_str()) == 0 || errno == ENOENT ? 0 : -1);
  }
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "update report %s file failure", storage ? "nv" : "uim");
    unlink(fresh.c_str());
    return -1;
  }
  kzr_host_sync();
  return 0;
}

int sms_put_back_reports() {
  kzr_sms_set_report_list_inited(0);
  if (kzr_oem_report_list_init() != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "report list not read back from its files");
    return -1;
  }
  return 0;
}

int kzr_delete_report_node(uint32_t msg_id) {
  if (kzr_dele_msg_on_report_list(msg_id) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "delet report list node failure");
    return -1;
  }
  // The file still holds the report when it could not be rewritten: so does the list again.
  if (kzr_dele_file_report() != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "report file not rewritten: report %u kept", msg_id);
    if (sms_put_back_reports() != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "report lists not read back from their file");
    return -1;
  }
  return 0;
}

int sms_bound_reports(int32_t storage) {
  uint32_t slots = 0, free_slots = 0;
  if (sms_check_capacity_info(storage, &slots, &free_slots) != 0) return -1;
  for (;;) {
    uint32_t oldest = 0, held = 0;
    {
      SmsContactListLock lock;
      const kzr_sms_report_list* list = list_of(kzr_sms_report_root_ptr.load(), storage);
      for (const kzr_sms_msg_node* n = list ? list->first : nullptr; n != nullptr; n = n->next) {
        if (held++ == 0) oldest = n->node.msg_id;
      }
    }
    if (held <= slots) return 0;
    // One the file keeps stays in view, as a report delete keeps it.
    if (kzr_delete_report_node(oldest) != 0) return -1;
    if (sms_delete_contact_msg(oldest) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "report %u was in no conversation", oldest);
  }
}

int kzr_dele_report_list_report_file() {
  int storage = g_sms_data.cfg_data.storage_type;
  kzr_sms_report_root* root = kzr_sms_report_root_ptr.load();
  if (root) {
    kzr_free_report_list(storage, root);
  } else {
    root = static_cast<kzr_sms_report_root*>(calloc(1, sizeof(kzr_sms_report_root)));
    if (!root) return -1;
    kzr_sms_report_root_ptr.store(root);
  }
  const char* path = report_path(storage);
  if (!path) return 0;
  std::string file = kzr_root_path(path);
  if (unlink(file.c_str()) != 0 && errno != ENOENT) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "delet report %s file failure", storage ? "nv" : "uim");
    return -1;
  }
  return 0;
}

int sms_get_unread_report_flag() {
  int flag = sms_unread_report_flag.load();
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "current unread report flag is %d ", flag);
  return flag;
}

void sms_set_unread_report_flag(int flag) { sms_unread_report_flag.store(flag); }
