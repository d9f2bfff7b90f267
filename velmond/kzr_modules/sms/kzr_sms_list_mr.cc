// The TP-MR each recipient's report-asking part of a sent message went with. The modem numbers a
// part only when it sends it, after its copy was stored, so the numbers are kept in a file of
// each storage beside the copies, one line per copy under the id (storage and slot) of its part,
// which no other copy shares whatever its time or number, and a load gives them back to the copy
// in that slot. A line also holds the reports filed on the copy: the same report on it again is a
// duplicate.
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "kzr_root.h"
#include "kzr_sms_list_internal.h"
#include "kzr_sms_list_proc.h"

namespace {

const char* mr_path(int storage) {
  if (storage == E_KZR_SMS_STORAGE_UIM) return "/usr/oem/sent_mr_uim";
  if (storage == E_KZR_SMS_STORAGE_NV) return "/usr/oem/sent_mr_nv";
  return nullptr;
}

}  // namespace

uint16_t sms_mr_ref(uint16_t sms_ref, uint16_t sms_total) { return sms_total >= 1 ? sms_ref : 0; }

kzr_sms_mr_entry sms_mr_entry_of(const kzr_sms_msg_record& part, uint16_t mr) {
  kzr_sms_mr_entry e = {part.msg_id, part.time, sms_mr_ref(part.sms_ref, part.sms_total),
                        mr,          {},        {}};
  sms_copy_text(e.number, sizeof e.number, part.number, sizeof part.number);
  return e;
}

bool sms_part_asks_report(const kzr_sms_msg_record& r) {
  return !sms_is_long_part(r) || r.index == r.sms_total;
}

bool sms_note_sent_mr(kzr_sms_contact_msg* m, const kzr_sms_mr_entry& e) {
  for (int i = 0; i < m->number_cnt && i < KZR_SMS_MAX_NUMBERS; i++) {
    if (strncmp(m->number[i], e.number, KZR_SMS_NUMBER_SIZE) != 0) continue;
    m->tp_mr[i] = e.mr;
    m->tp_mr_part[i] = e.part;
    m->tp_mr_reports[i] = e.reports;
    m->tp_mr_known = static_cast<uint16_t>(m->tp_mr_known | 1u << i);
    return true;
  }
  return false;
}

namespace {

// The known TP-MRs of the sent copies of either half whose part lies in that storage; the
// message-list mutex is held.
void listed_mrs_locked(int storage, std::map<uint32_t, kzr_sms_mr_entry>* by_part) {
  kzr_sms_contact_root* root = kzr_sms_contact_root_ptr.load();
  if (root == nullptr) return;
  for (const kzr_sms_contact_list_info* half : {&root->nv, &root->uim}) {
    for (const kzr_sms_contact_msg* m = half->base_time_list; m != nullptr; m = m->base_time_next) {
      if (m->tag_type != E_KZR_SMS_TAG_SENT) continue;
      for (int i = 0; i < m->number_cnt && i < KZR_SMS_MAX_NUMBERS; i++) {
        if ((m->tp_mr_known & 1u << i) == 0 ||
            m->tp_mr_part[i] >> 16 != static_cast<uint32_t>(storage))
          continue;
        kzr_sms_mr_entry e = {m->tp_mr_part[i], m->time, sms_mr_ref(m->sms_ref, m->sms_total),
                              m->tp_mr[i],      {},      m->tp_mr_reports[i]};
        sms_copy_text(e.number, sizeof e.number, m->number[i], KZR_SMS_NUMBER_SIZE);
        (*by_part)[e.part] = e;
      }
    }
  }
}

[[nodiscard]] int write_mrs(int storage, const std::vector<kzr_sms_mr_entry>& older,
                            const std::map<uint32_t, kzr_sms_mr_entry>& by_part) {
  const char* path = mr_path(storage);
  if (path == nullptr) return -1;
  // Written beside the file and put in its place whole: a stop halfway keeps the old one.
  const std::string file = kzr_root_path(path), fresh = file + ".new";
  FILE* fp = fopen(fresh.c_str(), "w");
  if (fp == nullptr) {
    SMS_LIST_LOG(3, "TP-MR file not opened");
    return -1;
  }
  bool ok = true;
  for (const kzr_sms_mr_entry& e : older) {
    ok = ok && fprintf(fp, "%" PRIu32 " %u %u %s\n", e.time, e.ref, e.mr, e.number) > 0;
  }
  for (const auto& [part, e] : by_part) {
    ok = ok &&
         fprintf(fp, "p%" PRIu32 " %" PRIu32 " %u %u %s", part, e.time, e.ref, e.mr, e.number) > 0;
    for (int k = 0; k < e.reports.cnt && k < KZR_SMS_MAX_COPY_REPORTS; k++) {
      const kzr_sms_copy_report& r = e.reports.filed[k];
      ok = ok && fprintf(fp, " r%" PRIu32 ",%" PRIu32 ",%" PRIu32 ",%" PRIu32, r.id, r.time,
                         r.discharge, r.status) > 0;
    }
    ok = ok && fputc('\n', fp) != EOF;
  }
  ok = ok && fflush(fp) == 0 && fsync(fileno(fp)) == 0;
  ok = fclose(fp) == 0 && ok;
  if (!ok || rename(fresh.c_str(), file.c_str()) != 0) {
    SMS_LIST_LOG(3, "TP-MR file not written");
    unlink(fresh.c_str());
    return -1;
  }
  return 0;
}

// The reports after a line's number: " r<id>,<time>,<discharge>,<status>" each; false for any
// other text or more than a copy keeps.
[[nodiscard]] bool read_reports(const char* text, kzr_sms_copy_reports* reports) {
  for (;;) {
    while (*text == ' ' || *text == '\n') text++;
    if (*text == '\0') return true;
    if (reports->cnt >= KZR_SMS_MAX_COPY_REPORTS) return false;
    kzr_sms_copy_report& r = reports->filed[reports->cnt++];
    int used = 0;
    if (sscanf(text, "r%" SCNu32 ",%" SCNu32 ",%" SCNu32 ",%" SCNu32 "%n", &r.id, &r.time,
               &r.discharge, &r.status, &used) != 4 ||
        r.id == 0) {
      return false;
    }
    text += used;
  }
}

// One line of the file: "p<part> <time> <ref> <mr> <number>" and the reports filed on the copy,
// or the older "<time> <ref> <mr> <number>" (part 0); false for a line that reads as neither.
[[nodiscard]] bool read_line(const char* line, kzr_sms_mr_entry* e) {
  unsigned ref = 0, mr = 0;
  char number[KZR_SMS_NUMBER_SIZE + 1] = {};
  int used = 0;
  if (line[0] == 'p') {
    if (sscanf(line, "p%" SCNu32 " %" SCNu32 " %u %u %21s%n", &e->part, &e->time, &ref, &mr, number,
               &used) != 5 ||
        e->part == 0 || !read_reports(line + used, &e->reports)) {
      return false;
    }
  } else if (sscanf(line, "%" SCNu32 " %u %u %21s", &e->time, &ref, &mr, number) != 4) {
    return false;
  }
  if (ref > 0xFFFF || mr > 0xFFFF || strlen(number) >= KZR_SMS_NUMBER_SIZE) return false;
  e->ref = static_cast<uint16_t>(ref);
  e->mr = static_cast<uint16_t>(mr);
  memcpy(e->number, number, strlen(number) + 1);
  return true;
}

}  // namespace

int sms_keep_mrs(int storage, const std::vector<kzr_sms_mr_entry>& fresh) {
  if (mr_path(storage) == nullptr) return -1;
  const bool listed = kzr_sms_get_list_inited() == 1;
  std::vector<kzr_sms_mr_entry> older;
  std::map<uint32_t, kzr_sms_mr_entry> by_part;
  if (listed) {
    // Once loaded, the lists hold every copy the store holds: a line of a copy they do not list
    // (deleted, or never matched at the load) goes, or it would name the next copy in its slot.
    SmsMsgListLock lock;
    listed_mrs_locked(storage, &by_part);
  } else {
    // The file's own lines stand for copies not loaded yet; at most one per slot.
    for (const kzr_sms_mr_entry& e : sms_read_sent_mrs(storage)) {
      if (e.part != 0) {
        by_part[e.part] = e;
      } else {
        older.push_back(e);
      }
    }
  }
  for (const kzr_sms_mr_entry& e : fresh) {
    if (e.part >> 16 == static_cast<uint32_t>(storage)) by_part[e.part] = e;
  }
  return write_mrs(storage, older, by_part);
}

void sms_mrs_loaded() {
  {
    SmsMsgListLock lock;
    kzr_sms_contact_root* root = kzr_sms_contact_root_ptr.load();
    for (kzr_sms_contact_list_info* half :
         {root ? &root->nv : nullptr, root ? &root->uim : nullptr}) {
      if (half != nullptr) sms_note_older_reports_locked(half);
    }
  }
  for (int storage : {E_KZR_SMS_STORAGE_UIM, E_KZR_SMS_STORAGE_NV}) {
    const std::vector<kzr_sms_mr_entry> kept = sms_read_sent_mrs(storage);
    const bool older = std::any_of(kept.begin(), kept.end(),
                                   [](const kzr_sms_mr_entry& e) { return e.part == 0; });
    if (older && sms_keep_mrs(storage, {}) != 0) SMS_LIST_LOG(3, "older TP-MR file not rewritten");
  }
}

std::vector<kzr_sms_mr_entry> sms_read_sent_mrs(int storage) {
  std::vector<kzr_sms_mr_entry> out;
  const char* path = mr_path(storage);
  if (path == nullptr) return out;
  FILE* fp = fopen(kzr_root_path(path).c_str(), "r");
  if (fp == nullptr) return out;
  // Room for the longest line written: five numbers, a number and a copy's reports.
  char line[320];
  while (fgets(line, sizeof line, fp) != nullptr) {
    kzr_sms_mr_entry e = {};
    // A line naming another storage's slot belongs to no copy of this one.
    if (!read_line(line, &e) || (e.part != 0 && e.part >> 16 != static_cast<uint32_t>(storage))) {
      SMS_LIST_LOG(3, "TP-MR line skipped");
      continue;
    }
    out.push_back(e);
  }
  fclose(fp);
  return out;
}
