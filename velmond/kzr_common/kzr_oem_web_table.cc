/*
 * Searches the constant web tables and turns decimal text into numbers. The searches walk from the
 * first row to an end marker and take the first match, so a list must carry its marker. An
 * enumerated value is converted in steps: find the parameter's row, find the entry by its web or
 * internal value, then build the web value from that entry.
 */
#include "kzr_common/kzr_oem_web_table.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kzr_common/kzr_oem_log.h"

namespace {

const kzr_web_enum_param* enum_param_find(const kzr_web_enum_module* map, int32_t module_id,
                                          int32_t param_id) {
  for (; map->module_id != KZR_WEB_ENUM_LIST_END; map++) {
    if (map->module_id != module_id) continue;
    for (const kzr_web_enum_param* p = map->params; p && p->param_id != KZR_WEB_ENUM_LIST_END;
         p++) {
      if (p->param_id == param_id) return p;
    }
    return nullptr;  // only the first row of a module counts
  }
  return nullptr;
}

}  // namespace

int kzr_web_param_rows_lookup(const param_name_info* rows, int32_t param_id, uint16_t* type,
                              char* name, uint8_t len) {
  if (!rows) return -1;
  for (; rows->param_id_type != KZR_PARAM_END; rows++) {
    // The word 0x00070005 holds id 5 and type 7, a text.
    if (static_cast<int32_t>(rows->param_id_type & 0xffff) != param_id) continue;
    if (type) *type = static_cast<uint16_t>(rows->param_id_type >> 16);
    // strncpy leaves no NUL when the key has len characters or more, so the caller must end the
    // buffer itself.
    if (name && len > 0) strncpy(name, rows->param_name ? rows->param_name : "", len);
    return 0;
  }
  return -1;
}

int kzr_web_steps_count(const kzr_web_req_step* steps) {
  int n = 0;
  while (steps && steps[n].module_id != KZR_WEB_STEP_END) n++;
  return n;
}

bool kzr_web_decimal(const char* text, int64_t* out) {
  const char* digits = text[0] == '-' ? text + 1 : text;
  // Refuses an empty text and a lone "-", and also "+5" or " 5", which strtoll would accept.
  if (!*digits || strspn(digits, "0123456789") != strlen(digits)) return false;
  // strtoll sets errno only on failure, so an old ERANGE would make a good number look out of
  // range.
  errno = 0;
  long long v = strtoll(text, nullptr, 10);
  if (errno == ERANGE) return false;
  *out = v;
  return true;
}

int32_t kzr_web_atoi(const char* text) {
  if (!text) return 0;
  return static_cast<int32_t>(strtol(text, nullptr, 10));
}

const kzr_web_enum_param* kzr_web_enum_row(const kzr_web_enum_module* map, int32_t module_id,
                                           int32_t param_id) {
  const kzr_web_enum_param* row = enum_param_find(map, module_id, param_id);
  // A row of an unknown kind counts as absent, so the entry searches meet only numbers and texts.
  if (row && row->kind != KZR_WEB_ENUM_NUM && row->kind != KZR_WEB_ENUM_TEXT) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                "Invalid type for param %d of module %d in enum mapping table, type is %d!\n",
                param_id, module_id, row->kind);
    return nullptr;
  }
  return row;
}

const kzr_web_enum_entry* kzr_web_enum_by_web(const kzr_web_enum_param* row,
                                              const kzr_web_enum_value* web) {
  // The kinds must agree first, since an entry's unused field holds a filler that could match by
  // chance.
  if (!row || !web || web->kind != row->kind) return nullptr;
  for (const kzr_web_enum_entry* e = row->entries; e->local_value != KZR_WEB_ENUM_END; e++) {
    if (row->kind == KZR_WEB_ENUM_NUM ? e->web_num == web->num
                                      : web->text && strcmp(e->web_text, web->text) == 0)
      return e;
  }
  return nullptr;
}

const kzr_web_enum_entry* kzr_web_enum_by_local(const kzr_web_enum_param* row, int32_t local) {
  if (!row) return nullptr;
  for (const kzr_web_enum_entry* e = row->entries; e->local_value != KZR_WEB_ENUM_END; e++) {
    if (e->local_value == local) return e;
  }
  return nullptr;
}

// Needs a row and an entry that are not NULL. The field of the other kind is cleared, and the text
// points into the table rather than to a copy.
void kzr_web_enum_web_value(const kzr_web_enum_param* row, const kzr_web_enum_entry* e,
                            kzr_web_enum_value* out) {
  out->kind = row->kind;
  out->num = row->kind == KZR_WEB_ENUM_NUM ? e->web_num : 0;
  out->text = row->kind == KZR_WEB_ENUM_TEXT ? e->web_text : nullptr;
}
