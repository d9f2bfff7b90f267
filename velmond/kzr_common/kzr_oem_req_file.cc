/*
 * Converts between method records in a JSON text file and step lists in memory. Reading goes
 * record by record: the text is parsed, its steps are built into a heap list, and the list is put
 * in the symbol table under the method's name. Writing goes the other way, turning each row the
 * walker hands over into a record. The JSON tree lives only while its record is handled, whereas a
 * stored step list stays until a later record of that name replaces it.
 */
#include "kzr_common/kzr_oem_req_file.h"

#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_root.h"
#include "utils/sym.h"

namespace {

struct file_closer {
  void operator()(FILE* f) const { fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;
struct json_releaser {
  void operator()(json_object* o) const { json_object_put(o); }
};
using json_ptr = std::unique_ptr<json_object, json_releaser>;

// Text of a member, as the file gives it (a number or a string), or NULL.
const char* member_text(json_object* obj, const char* key) {
  json_object* v;
  if (!json_object_object_get_ex(obj, key, &v) || !v) return nullptr;
  // The text belongs to the JSON object, so it is valid only while the record's tree is held.
  return json_object_get_string(v);
}

// Elements of an array up to its first missing one; 0 for anything that is not an array.
size_t array_count(json_object* arr) {
  if (!arr || !json_object_is_type(arr, json_type_array)) return 0;
  // A null element ends the count: [a, null, b] gives 1, so callers can index below the count
  // without meeting null.
  size_t n = 0;
  while (n < json_object_array_length(arr) && json_object_array_get_idx(arr, n)) n++;
  return n;
}

// A loaded method: a heap array of heap steps, ended by a step of module id -1.
void free_step_list(kzr_web_req_step** list) {
  if (!list) return;
  // The end step's id is read before the step is freed. A null pointer also stops the walk, so
  // that a partly built list can be released.
  for (size_t i = 0; list[i]; i++) {
    bool end = list[i]->module_id == KZR_WEB_STEP_END;
    free(list[i]);
    if (end) break;
  }
  free(list);
}

kzr_web_req_step* new_step(int32_t module_id, uint16_t act) {
  auto* step = static_cast<kzr_web_req_step*>(calloc(1, sizeof(kzr_web_req_step)));
  if (step) {
    step->module_id = module_id;
    step->act = act;
  }
  return step;
}

// Builds the step list of one record; NULL when the record names no step or memory runs out.
kzr_web_req_step** load_steps(json_object* info, size_t count) {
  // One slot more than the steps, for the end step. Zeroed slots keep a list that broke off early
  // ended by null for free_step_list.
  auto** list = static_cast<kzr_web_req_step**>(calloc(count + 1, sizeof(kzr_web_req_step*)));
  if (!list) return nullptr;
  size_t n = 0;
  for (; n < count; n++) {
    json_object* obj = json_object_array_get_idx(info, n);
    const char* module_str = member_text(obj, "module");
    const char* act_str = member_text(obj, "act");
    // An element lacking either member ends the list: if the third of five is bad, the first two
    // are kept and the end step goes into slot 2.
    if (!module_str || !act_str) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "module_str:%s, act_str:%s!!!\n",
                  module_str ? module_str : "(null)", act_str ? act_str : "(null)");
      break;
    }
    kzr_web_req_step* step =
        new_step(kzr_web_atoi(module_str), static_cast<uint16_t>(kzr_web_atoi(act_str)));
    if (!step) break;
    list[n] = step;
    json_object* ids = nullptr;
    json_object_object_get_ex(obj, "id", &ids);
    size_t id_count = array_count(ids);
    for (size_t i = 0; i < id_count; i++) {
      int32_t id = kzr_web_atoi(json_object_get_string(json_object_array_get_idx(ids, i)));
      // The range check must come before the mask is indexed. A bad id is skipped and the step
      // keeps its other ids.
      if (id < 0 || id >= KZR_WEB_PARAM_IDS) {
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "invalid param_id:%d!!!\n", id);
        continue;
      }
      // Each mask word holds 32 ids: an id of 37 sets bit 5 of word 1.
      step->param_mask[id / 32] |= 1u << (id % 32);
    }
  }
  list[n] = new_step(KZR_WEB_STEP_END, 0);
  if (!list[n]) {
    free_step_list(list);
    return nullptr;
  }
  return list;
}

void load_record(const char* text, int32_t symtab) {
  json_ptr rec(json_tokener_parse(text));
  if (!rec) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "parser json error str:%s!!!\n", text);
    return;
  }
  json_object* req;
  if (!json_object_object_get_ex(rec.get(), "req", &req) ||
      !json_object_is_type(req, json_type_string))
    return;
  const char* name = json_object_get_string(req);
  json_object* info = nullptr;
  json_object_object_get_ex(rec.get(), "info", &info);
  size_t count = array_count(info);
  if (count == 0) return;  // a method without steps is not entered
  if (count > KZR_WEB_MAX_STEPS) {
    // The answer fan-in could never complete such a method.
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "method %s has %zu steps, max %d!!!\n", name, count,
                KZR_WEB_MAX_STEPS);
    return;
  }
  kzr_web_req_step** list = load_steps(info, count);
  if (!list) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "malloc steps of %s failed!!!\n", name);
    return;
  }
  // The earlier list is fetched before the insertion, since the new one takes its place under that
  // name. It is freed only once the insertion succeeds; for a new name it is null, which
  // free_step_list accepts.
  sym_entry* old = symLookup(symtab, name);
  auto* old_list = old ? static_cast<kzr_web_req_step**>(old->content.value.ptr) : nullptr;
  sym_value v;
  if (!symInsert(symtab, name, *symValuePtr(&v, list), 0)) {
    free_step_list(list);
    return;
  }
  // The last record of a name wins; its earlier steps are no longer reachable.
  free_step_list(old_list);
}

}  // namespace

int kzr_oem_parser_req_conf_file(const char* path, int32_t symtab) {
  file_ptr fp(fopen(kzr_root_path(path ? path : "").c_str(), "r"));
  if (!fp) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "have no such file %s !\n", path ? path : "(null)");
    return -1;
  }
  char buf[KZR_JSON_ENTRY_SIZE];
  int len;
  // A length of 0 skips to the next record, a negative one ends the reading. A record that
  // load_record refuses does not change the result.
  while ((len = kzr_file_get_one_json(fp.get(), buf)) >= 0) {
    if (len > 0) load_record(buf, symtab);
  }
  return 0;
}

void kzr_creat_json_and_write_to_file(FILE* file, const char* method_name,
                                      const kzr_web_req_step* steps) {
  json_ptr rec(json_object_new_object());
  json_object* info = json_object_new_array();
  if (!rec || !info) {
    // The array is not yet attached to rec, so releasing rec would not cover it. Once added below,
    // it is owned by rec.
    json_object_put(info);
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Create json object of %s fail!\n", method_name);
    return;
  }
  json_object_object_add(rec.get(), "req", json_object_new_string(method_name ? method_name : ""));
  json_object_object_add(rec.get(), "info", info);
  for (const kzr_web_req_step* s = steps; s && s->module_id != KZR_WEB_STEP_END; s++) {
    json_object* step = json_object_new_object();
    json_object* ids = json_object_new_array();
    json_object_object_add(step, "module", json_object_new_int(s->module_id));
    json_object_object_add(step, "act", json_object_new_int(s->act));
    for (int id = 0; id < KZR_WEB_PARAM_IDS; id++) {
      if (s->param_mask[id / 32] & (1u << (id % 32)))
        json_object_array_add(ids, json_object_new_int(id));
    }
    json_object_object_add(step, "id", ids);
    json_object_array_add(info, step);
  }
  const char* text = json_object_to_json_string(rec.get());
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "json string:%s\n", text);
  fputs(text, file);
  fputs("\n;\n", file);
}

int kzr_oem_write_req_conf_file(const char* path, kzr_web_row_walker walk) {
  FILE* fp = fopen(kzr_root_path(path).c_str(), "w");
  if (!fp) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "have no such file %s !\n", path);
    return -1;
  }
  walk(
      [](const kzr_web_req_row* row, void* file) {
        kzr_creat_json_and_write_to_file(static_cast<FILE*>(file), row->method_name, row->steps);
      },
      fp);
  // The error flag must be read before fclose ends the stream. fclose flushes buffered text and
  // can fail by itself, so both results count.
  bool failed = ferror(fp) != 0;
  if (fclose(fp) != 0 || failed) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "write %s failed !\n", path);
    return -1;
  }
  return 0;
}
