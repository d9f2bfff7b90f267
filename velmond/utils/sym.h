// String-keyed hash symbol tables, addressed by small integer descriptors (-1: no table). The web
// parsers keep their method tables here. Memory comes from the block allocator (utils/block.h).
// No lock: tables are filled on the main thread at start-up and only looked up afterwards.
#pragma once

#include <cstdint>

enum {
  SYM_VALUE_INT = 3,      // a number or a pointer
  SYM_VALUE_STRING = 10,  // a text
};

// A symbol's value. A pointer is kept whole (the value is 64 bits wide).
struct sym_value {
  union {
    int64_t num;
    char* text;
    void* ptr;
  } value;
  uint32_t type;
  uint8_t valid;
  uint8_t allocated;  // the text is a copy owned by the record
};

struct sym_entry {
  sym_entry* next;  // bucket chain, in insertion order
  sym_value name;   // owned copy of the key
  sym_value content;
  int32_t arg;
};

struct sym_table {
  int32_t size;  // bucket count, a prime
  sym_entry** hash_table;
};

// Opens a table with the largest prime not above size buckets (at least 1); -1 on failure.
[[nodiscard]] int32_t symOpen(int32_t size);
// Enters name, or replaces the content and arg of the symbol already named so (its old content
// released with symValueFree). NULL when sd names no open table or memory runs out.
sym_entry* symInsert(int32_t sd, const char* name, sym_value content, int32_t arg);
// The symbol of that exact name (case counts), or NULL.
sym_entry* symLookup(int32_t sd, const char* name);

sym_value* symValuePtr(sym_value* v, void* p);
// flags bit 0: keep an owned copy of text.
sym_value* symValueStr(sym_value* v, const char* text, uint32_t flags);
void symValueFree(sym_value* v);

// The table record of a descriptor, or NULL when sd names no open table.
sym_table* symTable(int32_t sd);

// Bucket of a name in a table of `buckets` buckets.
uint32_t symHash(const char* name, int32_t buckets);
