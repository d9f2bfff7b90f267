// Delivery-report lists of both storages: numbering, adding, time-stamping, removing, freeing
// and writing them to the report files.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kzr_no_space.h"
#include "kzr_sms_list_internal.h"
#include "kzr_sms_list_proc.h"
#include "kzr_sms_store_hooks.h"

std::atomic<kzr_sms_report_root*> kzr_sms_report_root_ptr{nullptr};

namespace {

constexpr int kMaxReportId = 255;

[[nodiscard]] bool report_id_held(const kzr_sms_report_list* list, int id) {
  for (const kzr_sms_msg_node* n = list->first; n != nullptr; n = n->next) {
    if (n->node.report_id == id) return true;
  }
  return false;
}

void free_nodes(kzr_sms_report_list* list) {
  kzr_sms_free_msg_node_chain(list->first);
  list->first = nullptr;
}

// Appends under the contact/report mutex.
void append_node(kzr_sms_report_list* list, kzr_sms_msg_node* node) {
  node->next = nullptr;
  kzr_sms_msg_node** end = &list->first;
  while (*end != nullptr) end = &(*end)->next;
  *end = node;
}

// Of a half's sent messages (latest first), the first whose recipient the report names went with
// the report's TP-MR, with that recipient's index in *recipient; null when none did.
kzr_sms_contact_msg* answered_in_locked(kzr_sms_contact_list_info* half,
                                        const kzr_sms_msg_record& report, int* recipient) {
  for (kzr_sms_contact_msg* m = half->base_time_list; m != nullptr; m = m->base_time_next) {
    if (m->tag_type != E_KZR_SMS_TAG_SENT) continue;
    for (int i = 0; i < m->number_cnt && i < KZR_SMS_MAX_NUMBERS; i++) {
      if ((m->tp_mr_known & 1u << i) == 0 || m->tp_mr[i] != report.tp_mr ||
          if_contact_num_match(&m->number[i], &report.number, 1) != 1) {
        continue;
      }
      *recipient = i;
      return m;
    }
  }
  return nullptr;
}

// The sent copy a report answers: the latest of both storages' copies that went to its recipient
// with its TP-MR, whatever storage the setting names now (a copy stays where it was sent), with
// the storage that lists it in *storage. The message-list mutex is held.
kzr_sms_contact_msg* answered_copy_locked(const kzr_sms_msg_record& report, int* recipient,
                                          int* storage) {
  kzr_sms_contact_root* root = kzr_sms_contact_root_ptr.load();
  if (root == nullptr) return nullptr;
  kzr_sms_contact_msg* latest = nullptr;
  for (int s : {E_KZR_SMS_STORAGE_NV, E_KZR_SMS_STORAGE_UIM}) {
    int i = 0;
    kzr_sms_contact_msg* m = answered_in_locked(sms_half_of(root, s), report, &i);
    if (m == nullptr || (latest != nullptr && m->time <= latest->time)) continue;
    latest = m;
    *recipient = i;
    *storage = s;
  }
  return latest;
}

// How a copy takes a report on it: 0 as a new one; 2 when one with the same time stamps and
// status was filed on it, which the network delivered again; 3 when it holds as many as it keeps.
[[nodiscard]] int copy_takes(const kzr_sms_copy_reports& reports, const kzr_sms_copy_report& own) {
  for (int k = 0; k < reports.cnt && k < KZR_SMS_MAX_COPY_REPORTS; k++) {
    const kzr_sms_copy_report& f = reports.filed[k];
    if (f.time == own.time && f.discharge == own.discharge && f.status == own.status) return 2;
  }
  return reports.cnt >= KZR_SMS_MAX_COPY_REPORTS ? 3 : 0;
}

}  // namespace

kzr_sms_report_list* get_report_list_head_by_storagetype(kzr_sms_report_root* root) {
  if (root == nullptr) {
    SMS_LIST_LOG(3, "list head is NULL");
    return nullptr;
  }
  return kzr_sms_get_store_cfg().storage_type == E_KZR_SMS_STORAGE_NV ? &root->nv : &root->uim;
}

namespace {

// The list of a storage (0 SIM, 1 device): a report goes to the storage of the copy it answers,
// which need not be the one the setting names now.
kzr_sms_report_list* report_list_of(kzr_sms_report_root* root, int storage) {
  if (root == nullptr) return nullptr;
  return storage == E_KZR_SMS_STORAGE_NV ? &root->nv : &root->uim;
}

}  // namespace

kzr_sms_msg_node* kzr_find_last_node(kzr_sms_report_list* list) {
  if (list == nullptr || list->first == nullptr) {
    SMS_LIST_LOG(3, "first node is null");
    return nullptr;
  }
  kzr_sms_msg_node* n = list->first;
  while (n->next != nullptr) n = n->next;
  return n;
}

int kzr_oem_modify_report_id(int storage, kzr_sms_msg_record* record, kzr_sms_report_root* root) {
  kzr_sms_report_list* list = report_list_of(root, storage);
  if (list == nullptr || record == nullptr) {
    SMS_LIST_LOG(3, "contact_list_head is NULL!");
    return -1;
  }
  SmsContactListLock lock;
  const int last = list->first == nullptr ? 0 : kzr_find_last_node(list)->node.report_id;
  // The id after the last one, 255 followed by 1, skipping any a listed report still holds:
  // an id names one report, and 0 would give the id of no report.
  for (int step = 1; step <= kMaxReportId; step++) {
    const int id = (last + step - 1) % kMaxReportId + 1;
    if (!report_id_held(list, id)) {
      record->report_id = static_cast<uint8_t>(id);
      SMS_LIST_LOG(3, "report_id is %d", id);
      return 0;
    }
  }
  record->report_id = 0;
  SMS_LIST_LOG(3, "all %d report ids are held, report not kept", kMaxReportId);
  return -1;
}

int kzr_oem_insert_node_to_list_head(const kzr_sms_msg_record* record, kzr_sms_report_list* list) {
  kzr_sms_msg_node* node = nullptr;
  if (kzr_sms_alloc_msg_node(&node) != 0) {
    SMS_LIST_LOG(3, "KZR_MALLOC sms_info_bak fail!");
    return -1;
  }
  kzr_sms_msg_record& r = node->node;
  r.report_type = record->report_type;
  memcpy(r.number, record->number, sizeof r.number);
  r.number[sizeof r.number - 1] = '\0';
  r.time = record->time;
  r.report_time = record->report_time;
  memcpy(r.content, record->content, sizeof r.content);
  r.content[sizeof r.content - 1] = '\0';
  r.msg_id = record->msg_id;
  r.report_id = record->report_id;
  r.sms_report = record->sms_report;
  // Listed as filed (read, as the report file records it): a rewrite of the file from the list
  // then writes each report as it stood.
  r.tag_type = record->tag_type;
  SmsContactListLock lock;
  append_node(list, node);
  list->total_msg_cnt++;
  if (r.tag_type == E_KZR_SMS_TAG_UNREAD) list->unread_msg_cnt++;
  return 0;
}

int kzr_insert_node_to_list_head(kzr_sms_msg_node* node, kzr_sms_report_list* list) {
  SmsContactListLock lock;
  append_node(list, node);
  list->total_msg_cnt++;
  if (node->node.tag_type == E_KZR_SMS_TAG_UNREAD) list->unread_msg_cnt++;
  return 0;
}

int kzr_oem_add_report_to_report_list(int storage, kzr_sms_msg_record* record,
                                      kzr_sms_report_root* root) {
  static const struct {
    int32_t report_type;
    const char* text;
  } kTexts[] = {{1, "Delivered"}, {3, "Unable to deliver"}};
  if (record == nullptr) return -1;
  // A report the service centre is still working on is not final: only final ones are kept.
  if (record->report_type == 2) {
    SMS_LIST_LOG(3, "report %d still pending, not kept", record->report_id);
    return -1;
  }
  if (record->report_id == 0) {
    SMS_LIST_LOG(3, "report without an id, not kept");
    return -1;
  }
  for (const auto& t : kTexts) {
    // Over the start of the decoded text, as the report files have always held it.
    if (t.report_type == record->report_type) memcpy(record->content, t.text, strlen(t.text));
  }
  kzr_sms_report_list* list = report_list_of(root, storage);
  if (list == nullptr) {
    SMS_LIST_LOG(3, "contact_list_head is NULL!");
    return -1;
  }
  if (kzr_oem_insert_node_to_list_head(record, list) != 0) {
    SMS_LIST_LOG(3, "insert node to list failure!");
    return -1;
  }
  SMS_LIST_LOG(3, "report_id is %d, total_msg_cnt is %d", record->report_id, list->total_msg_cnt);
  return 0;
}

kzr_sms_copy_report sms_copy_report_of(const kzr_sms_msg_record& report) {
  return {report.msg_id, report.time, report.discharge_time, report.tp_status};
}

int kzr_oem_get_timstamp_by_tp_mr(kzr_sms_msg_record* record) {
  SmsMsgListLock lock;
  // The TP-MR comes round again: the latest copy sent to the report's recipient with it is the
  // one answered.
  int i = 0, storage = 0;
  const kzr_sms_contact_msg* answered = answered_copy_locked(*record, &i, &storage);
  if (answered == nullptr) return 1;
  const int takes = copy_takes(answered->tp_mr_reports[i], sms_copy_report_of(*record));
  if (takes != 0) return takes;
  const uint32_t sent = answered->time;
  record->report_time = record->time < sent ? sent : record->time;
  record->time = sent;
  record->storage_type = static_cast<uint8_t>(storage);
  return 0;
}

int sms_note_report_filed(const kzr_sms_msg_record& report, kzr_sms_copy_report own) {
  int storage = 0;
  {
    SmsMsgListLock lock;
    int i = 0;
    kzr_sms_contact_msg* copy = answered_copy_locked(report, &i, &storage);
    if (copy == nullptr) return -1;
    kzr_sms_copy_reports& filed = copy->tp_mr_reports[i];
    if (copy_takes(filed, own) != 0) return -1;
    own.id = report.msg_id;
    filed.filed[filed.cnt++] = own;
  }
  if (sms_keep_mrs(storage, {}) == 0) return 0;
  // Not kept beside the copy: a load would file the report elsewhere, and take it again when the
  // network sends it again. The copy takes it back, and the caller files nothing.
  SmsMsgListLock lock;
  int i = 0;
  kzr_sms_contact_msg* copy = answered_copy_locked(report, &i, &storage);
  kzr_sms_copy_reports* filed = copy ? &copy->tp_mr_reports[i] : nullptr;
  if (filed != nullptr && filed->cnt > 0 && filed->filed[filed->cnt - 1].id == report.msg_id) {
    filed->cnt--;
  }
  return -1;
}

int kzr_delete_report_node_by_msg_id(kzr_sms_report_list* list, uint32_t msg_id) {
  if (list == nullptr) return 0;
  SmsContactListLock lock;
  for (kzr_sms_msg_node** link = &list->first; *link != nullptr; link = &(*link)->next) {
    if ((*link)->node.msg_id != msg_id) continue;
    kzr_sms_msg_node* found = *link;
    *link = found->next;
    free(found);
    break;
  }
  return 0;
}

int kzr_dele_msg_on_report_list(uint32_t msg_id) {
  kzr_sms_report_root* root = kzr_sms_report_root_ptr.load();
  const int32_t storage = kzr_sms_get_store_cfg().storage_type;
  if (root == nullptr || (storage != E_KZR_SMS_STORAGE_UIM && storage != E_KZR_SMS_STORAGE_NV)) {
    return 0;
  }
  return kzr_delete_report_node_by_msg_id(report_list_of(root, storage), msg_id);
}

int kzr_sms_delete_report_nodes_by_number(const char* number, kzr_sms_report_list* list) {
  if (list == nullptr || number == nullptr) return 1;
  SmsContactListLock lock;
  if (list->first == nullptr) return 1;
  kzr_sms_msg_node** link = &list->first;
  while (*link != nullptr) {
    kzr_sms_msg_node* n = *link;
    if (strncmp(n->node.number, number, KZR_SMS_NUMBER_SIZE) == 0) {
      *link = n->next;
      free(n);
    } else {
      link = &n->next;
    }
  }
  return 0;
}

int kzr_update_report_file(const char* path, kzr_sms_report_list* list) {
  if (list == nullptr) {
    SMS_LIST_LOG(3, "list head");
    return -1;
  }
  SmsContactListLock lock;
  if (list->first == nullptr) return 0;
  FILE* fp = fopen(path, "a");
  if (fp == nullptr) {
    SMS_LIST_LOG(3, "report file not opened");
    return -1;
  }
  bool lost = false;
  for (const kzr_sms_msg_node* n = list->first; n != nullptr; n = n->next) {
    if (kzr_wirte_node_to_reportfile(&n->node, fp) != 0) lost = true;
  }
  // A record that did not reach the file is a lost report: say so.
  const bool failed = lost || ferror(fp) != 0;
  if (fclose(fp) != 0 || failed) {
    kzr_no_space_note(errno);
    SMS_LIST_LOG(3, "report file not written");
    return -1;
  }
  return 0;
}

void kzr_free_report_list_by_storagetype(kzr_sms_report_list* list) {
  if (list == nullptr || list->first == nullptr) {
    SMS_LIST_LOG(3, "report list head is NULL!");
    return;
  }
  free_nodes(list);
  SMS_LIST_LOG(3, "free all report list!");
}

void kzr_free_report_list(int storage, kzr_sms_report_root* root) {
  if (root == nullptr) {
    SMS_LIST_LOG(3, "report list head is NULL!");
    return;
  }
  const bool uim = storage == 0 || storage == 2;
  const bool nv = storage == 1 || storage == 2;
  if (storage == 0) SMS_LIST_LOG(3, "delete uim sms list ");
  if (storage == 1) SMS_LIST_LOG(3, "delete nv sms list ");
  if (storage == 2) SMS_LIST_LOG(3, "delete uim && nv sms list ");
  if (uim) {
    kzr_free_report_list_by_storagetype(&root->uim);
    root->uim = {};
  }
  if (nv) {
    kzr_free_report_list_by_storagetype(&root->nv);
    root->nv = {};
  }
}
