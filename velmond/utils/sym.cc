/*
 * Maps names to values through chained hash tables, each reached by an integer descriptor that
 * indexes sym_list. symOpen makes the table, symInsert adds or replaces entries, and symLookup
 * uses the same find helper as the insertion, so both agree on what counts as the same name.
 */
#include "utils/sym.h"

#include <cstring>

#include "utils/block.h"

namespace {

void** sym_list;        // handle list of sym_table pointers
int32_t sym_table_max;  // one more than the highest descriptor in use

// Tries divisors downwards from size: 10, 9 and 8 fail, so 10 gives 7. Sizes of 1 or less give 1,
// which keeps symHash from dividing by zero.
[[nodiscard]] int32_t largest_prime(int32_t size) {
  for (int32_t count = size; count > 1; count--) {
    bool prime = true;
    for (int32_t d = 2; d <= count / 2; d++) {
      if (count % d == 0) {
        prime = false;
        break;
      }
    }
    if (prime) return count;
  }
  return 1;
}

sym_entry* find(sym_table* t, const char* name) {
  for (sym_entry* e = t->hash_table[symHash(name, t->size)]; e; e = e->next) {
    const char* key = e->name.value.text;
    if (key[0] == name[0] && strcmp(key, name) == 0) return e;
  }
  return nullptr;
}

}  // namespace

sym_table* symTable(int32_t sd) {
  if (sd < 0 || sd >= sym_table_max || !sym_list) return nullptr;
  return static_cast<sym_table*>(sym_list[sd]);
}

uint32_t symHash(const char* name, int32_t buckets) {
  uint32_t sum = 0;
  uint32_t shift = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; p++) {
    // Shifts run 0, 7, 14, 21, 4 and so on, so the order of letters matters. "ab" sums to 97 + 98
    // * 128 = 12641, which falls in bucket 6 of 7.
    sum += static_cast<uint32_t>(*p) << shift;
    shift = (shift + 7) % 24;
  }
  return sum % static_cast<uint32_t>(buckets);
}

int32_t symOpen(int32_t size) {
  int32_t sd = handleAlloc(&sym_list);
  if (sd < 0) return -1;
  int32_t buckets = largest_prime(size);
  auto* t = static_cast<sym_table*>(blockAlloc(sizeof(sym_table)));
  auto* heads = static_cast<sym_entry**>(
      t ? blockAlloc(static_cast<int32_t>(buckets * sizeof(sym_entry*))) : nullptr);
  if (!heads) {
    blockFree(t);
    handleFree(&sym_list, sd);  // the table was never made; only its handle goes
    return -1;
  }
  memset(heads, 0, buckets * sizeof(sym_entry*));
  t->size = buckets;
  t->hash_table = heads;
  sym_list[sd] = t;
  if (sd >= sym_table_max) sym_table_max = sd + 1;
  return sd;
}

// The content is copied as a record, so an owned text passes to the table on success; on a null
// return it remains the caller's.
sym_entry* symInsert(int32_t sd, const char* name, sym_value content, int32_t arg) {
  sym_table* t = symTable(sd);
  if (!t || !name) return nullptr;
  sym_entry* e = find(t, name);
  if (e) {
    symValueFree(&e->content);
    e->content = content;
    e->arg = arg;
    return e;
  }
  e = static_cast<sym_entry*>(blockAlloc(sizeof(sym_entry)));
  if (!e) return nullptr;
  // Zeroing leaves next null, which ends the chain once the entry is linked at its tail.
  memset(e, 0, sizeof *e);
  if (!symValueStr(&e->name, name, 1)->value.text) {
    blockFree(e);
    return nullptr;
  }
  e->content = content;
  e->arg = arg;
  sym_entry** link = &t->hash_table[symHash(name, t->size)];
  while (*link) link = &(*link)->next;
  *link = e;
  return e;
}

sym_entry* symLookup(int32_t sd, const char* name) {
  sym_table* t = symTable(sd);
  if (!t || !name || !name[0]) return nullptr;
  return find(t, name);
}

sym_value* symValuePtr(sym_value* v, void* p) {
  v->value.ptr = p;
  v->type = SYM_VALUE_INT;
  v->valid = 1;
  v->allocated = 0;
  return v;
}

// The record is marked valid even if the copy fails, which is why symInsert tests the text itself.
// An earlier owned text is not released here.
sym_value* symValueStr(sym_value* v, const char* text, uint32_t flags) {
  v->type = SYM_VALUE_STRING;
  v->valid = 1;
  if (flags & 1) {
    v->value.text = blockStrdup(text);
    v->allocated = 1;
  } else {
    v->value.text = const_cast<char*>(text);
    v->allocated = 0;
  }
  return v;
}

// Clearing the flags makes a second call harmless.
void symValueFree(sym_value* v) {
  if (v->valid && v->allocated && v->type == SYM_VALUE_STRING && v->value.text)
    blockFree(v->value.text);
  v->type = 0;
  v->valid = 0;
  v->allocated = 0;
}
