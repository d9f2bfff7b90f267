// The TP-MR each recipient's report-asking part of a sent message went with. The modem numbers a
// part only when it sends it, after its copy was stored, so the numbers are kept in a file of
// each storage beside the copies, one line per recipient, and a load gives them back to the
// copies with the same time, reference and number.
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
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

bool sms_note_sent_mr(kzr_sms_contact_msg* m, const char* number, uint16_t mr) {
  for (int i = 0; i < m->number_cnt && i < KZR_SMS_MAX_NUMBERS; i++) {
    if (strncmp(m->number[i], number, KZR_SMS_NUMBER_SIZE) != 0) continue;
    m->tp_mr[i] = mr;
    m->tp_mr_known = static_cast<uint16_t>(m->tp_mr_known | 1u << i);
    return true;
  }
  return false;
}

std::vector<kzr_sms_mr_entry> sms_sent_mrs_locked(const kzr_sms_contact_list_info* half) {
  std::vector<kzr_sms_mr_entry> out;
  for (const kzr_sms_contact_msg* m = half ? half->base_time_list : nullptr; m != nullptr;
       m = m->base_time_next) {
    if (m->tag_type != E_KZR_SMS_TAG_SENT) continue;
    for (int i = 0; i < m->number_cnt && i < KZR_SMS_MAX_NUMBERS; i++) {
      if ((m->tp_mr_known & 1u << i) == 0) continue;
      kzr_sms_mr_entry e = {m->time, sms_mr_ref(m->sms_ref, m->sms_total), m->tp_mr[i], {}};
      sms_copy_text(e.number, sizeof e.number, m->number[i], KZR_SMS_NUMBER_SIZE);
      out.push_back(e);
    }
  }
  return out;
}

int sms_write_sent_mrs(int storage, const std::vector<kzr_sms_mr_entry>& entries) {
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
  for (const kzr_sms_mr_entry& e : entries) {
    ok = ok && fprintf(fp, "%" PRIu32 " %u %u %s\n", e.time, e.ref, e.mr, e.number) > 0;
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

std::vector<kzr_sms_mr_entry> sms_read_sent_mrs(int storage) {
  std::vector<kzr_sms_mr_entry> out;
  const char* path = mr_path(storage);
  if (path == nullptr) return out;
  FILE* fp = fopen(kzr_root_path(path).c_str(), "r");
  if (fp == nullptr) return out;
  char line[96];
  while (fgets(line, sizeof line, fp) != nullptr) {
    kzr_sms_mr_entry e = {};
    unsigned ref = 0, mr = 0;
    char number[KZR_SMS_NUMBER_SIZE + 1] = {};
    if (sscanf(line, "%" SCNu32 " %u %u %21s", &e.time, &ref, &mr, number) != 4 || ref > 0xFFFF ||
        mr > 0xFFFF || strlen(number) >= KZR_SMS_NUMBER_SIZE) {
      SMS_LIST_LOG(3, "TP-MR line skipped");
      continue;
    }
    e.ref = static_cast<uint16_t>(ref);
    e.mr = static_cast<uint16_t>(mr);
    memcpy(e.number, number, strlen(number) + 1);
    out.push_back(e);
  }
  fclose(fp);
  return out;
}
