// Settings values: whole descriptors and single values, one row per table.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "db_session.h"
#include "kzr_db.h"

using stordex::quoted;
using stordex::report;
using stordex::Session;
using stordex::Stmt;

namespace {

// Longest text kzr_db_update_value takes from a bare pointer.
constexpr size_t kMaxText = 65536;

// Bytes a value type occupies (0 for text), -1 for a type that does not exist.
[[nodiscard]] int type_width(kzr_db_value_type type) {
  // Indexed by the enum's numeric value, so the order here must follow kzr_db_value_type. The -1
  // inside the table marks a number within the range that has no usable type.
  static constexpr int kWidth[] = {1, 1, 2, 4, 4, 8, -1, 0, 4};
  return type >= 0 && type < static_cast<int>(std::size(kWidth)) ? kWidth[type] : -1;
}

// Column col of the current row into the field; -1 for NULL, an unknown type or a small field.
[[nodiscard]] int store(sqlite3_stmt* stmt, int col, void* field, kzr_db_value_type type,
                        uint32_t size) {
  int width = type_width(type);
  // Text has width 0 and would pass the width comparison with any size, so size 0 is refused
  // separately: the text branch computes size - 1, which would wrap around.
  if (!field || width < 0 || size < static_cast<uint32_t>(width) || size == 0 ||
      sqlite3_column_type(stmt, col) == SQLITE_NULL)
    return -1;
  if (type == KZR_DB_TYPE_STRING) {
    const unsigned char* text = sqlite3_column_text(stmt, col);
    // Longer text is cut to leave room for the NUL: "hello" in a field of 4 bytes becomes "hel",
    // and the call still returns 0. The cut counts bytes, so it can split a UTF-8 character.
    size_t n = std::min<size_t>(static_cast<size_t>(sqlite3_column_bytes(stmt, col)), size - 1);
    if (n) std::memcpy(field, text, n);
    static_cast<char*>(field)[n] = '\0';
    return 0;
  }
  // Numbers are narrowed to the field's width without a range check, so 300 read into a one-byte
  // field gives 44. Signed and unsigned types share a branch because the stored bits are the same.
  int64_t v = sqlite3_column_int64(stmt, col);
  if (width == 1) *static_cast<uint8_t*>(field) = static_cast<uint8_t>(v);
  if (width == 2) {
    int16_t x = static_cast<int16_t>(v);
    std::memcpy(field, &x, sizeof x);
  }
  if (width == 4) {
    uint32_t x = static_cast<uint32_t>(v);
    std::memcpy(field, &x, sizeof x);
  }
  if (width == 8) std::memcpy(field, &v, sizeof v);
  return 0;
}

// Binds the field as parameter 1; size 0 means unknown (text then ends at its NUL).
[[nodiscard]] int bind(sqlite3_stmt* stmt, const void* field, kzr_db_value_type type,
                       uint32_t size) {
  int width = type_width(type);
  // A known size must cover the type's width. With size 0 the caller vouches that the pointer has
  // that many readable bytes.
  if (!field || width < 0 || (size && size < static_cast<uint32_t>(width))) return -1;
  if (type == KZR_DB_TYPE_STRING) {
    size_t room = size ? size : kMaxText;
    size_t n = strnlen(static_cast<const char*>(field), room);
    // With an unknown size, no NUL within kMaxText bytes is an error. With a known size, text that
    // fills the field without a NUL is accepted and bound at full length.
    if (!size && n == room) return -1;
    return sqlite3_bind_text(stmt, 1, static_cast<const char*>(field), static_cast<int>(n),
                             SQLITE_TRANSIENT) == SQLITE_OK
               ? 0
               : -1;
  }
  int64_t v = 0;
  // A single byte is widened as unsigned, so 0xFF is stored as 255, while two bytes go through
  // int16_t and 0xFFFF is stored as -1.
  if (width == 1) v = *static_cast<const uint8_t*>(field);
  if (width == 2) {
    int16_t x;
    std::memcpy(&x, field, sizeof x);
    v = x;
  }
  // Unsigned 32-bit values are kept apart so that 4294967295 is stored as that number; through
  // int32_t it would become -1 in the table.
  if (width == 4 && type == KZR_DB_TYPE_UINT32) {
    uint32_t x;
    std::memcpy(&x, field, sizeof x);
    v = x;
  } else if (width == 4) {
    int32_t x;
    std::memcpy(&x, field, sizeof x);
    v = x;
  }
  if (width == 8) std::memcpy(&v, field, sizeof v);
  return sqlite3_bind_int64(stmt, 1, v) == SQLITE_OK ? 0 : -1;
}

// SQL can't take table or column names as bound parameters. They become part of the statement
// text, so they have to pass this check first.
[[nodiscard]] bool names_ok(const char* table, const char* column) {
  if (stordex::is_identifier(table) && stordex::is_identifier(column)) return true;
  report("refused table/column name %s.%s", table ? table : "(null)", column ? column : "(null)");
  return false;
}

// Writes one value; the table's row is created when it has none.
[[nodiscard]] int write_one(sqlite3* db, const char* table, const char* column, const void* field,
                            kzr_db_value_type type, uint32_t size) {
  if (!names_ok(table, column)) return -1;
  // There is no WHERE clause, because a settings table holds a single row.
  std::string set = "UPDATE " + quoted(table) + " SET " + quoted(column) + " = ?1";
  Stmt stmt = stordex::prepare(db, set);
  if (!stmt || bind(stmt.get(), field, type, size) != 0 ||
      stordex::step_done(db, stmt.get()) != 0) {
    report("%s.%s: not written", table, column);
    return -1;
  }
  // SQLite counts a matched row as changed even if the new value equals the old one, so zero means
  // that the table is empty. Only then is a row inserted, with the other columns at their
  // defaults.
  if (sqlite3_changes(db) > 0) return 0;
  stmt = stordex::prepare(db,
                          "INSERT INTO " + quoted(table) + " (" + quoted(column) + ") VALUES (?1)");
  if (!stmt || bind(stmt.get(), field, type, size) != 0) return -1;
  return stordex::step_done(db, stmt.get());
}

// The array has no length; an entry with neither field nor name ends it. An entry lacking just one
// of them is still processed, and fails as a column.
[[nodiscard]] bool row_ends(const kzr_db_column_desc* c) { return !c->field && !c->name; }

[[nodiscard]] bool row_wanted(const kzr_db_column_desc* c, int32_t id) {
  return id == -1 || c->id == id;
}

// Reads the row once and matches columns by name, ignoring case, so the descriptor's order need
// not follow the table's. A column that fails is reported and the rest are still loaded, so fields
// may have changed even when the result is -1.
[[nodiscard]] int load(kzr_db_table_desc* desc, int32_t id) {
  if (!desc || !desc->columns || !stordex::is_identifier(desc->table)) return -1;
  Session s;
  if (!s.db()) return -1;
  Stmt stmt = stordex::prepare(s.db(), "SELECT * FROM " + quoted(desc->table) + " LIMIT 1");
  if (!stmt) return -1;
  if (sqlite3_step(stmt.get()) != SQLITE_ROW) {
    report("%s: no row", desc->table);
    return -1;
  }
  int wanted = 0, read = 0, ncols = sqlite3_column_count(stmt.get());
  for (kzr_db_column_desc* c = desc->columns; !row_ends(c); ++c) {
    if (!row_wanted(c, id)) continue;
    ++wanted;
    int at = 0;
    while (at < ncols && (!c->name || strcasecmp(sqlite3_column_name(stmt.get(), at), c->name)))
      ++at;
    if (at < ncols && store(stmt.get(), at, c->field, c->type, c->size) == 0)
      ++read;
    else
      report("%s.%s: not read", desc->table, c->name ? c->name : "(null)");
  }
  // An id that matches no column leaves wanted at 0 and is a failure, not an empty success.
  return wanted > 0 && read == wanted ? 0 : -1;
}

}  // namespace

int kzr_db_query_db_init_struct(kzr_db_table_desc* desc) { return load(desc, -1); }

int kzr_db_reload_value(kzr_db_table_desc* desc, int32_t column_id) {
  return load(desc, column_id);
}

int kzr_db_update_db_from_struct(kzr_db_table_desc* desc, int32_t column_id) {
  if (!desc || !desc->columns) return -1;
  Session s;
  // The transaction makes the update all or nothing: the first column that fails ends the loop,
  // and the rollback undoes those written before it.
  if (!s.db() || stordex::exec(s.db(), "BEGIN") != 0) return -1;
  int written = 0, rc = 0;
  for (kzr_db_column_desc* c = desc->columns; rc == 0 && !row_ends(c); ++c) {
    if (!row_wanted(c, column_id)) continue;
    rc = write_one(s.db(), desc->table, c->name, c->field, c->type, c->size);
    ++written;
  }
  // Attempts are counted, including a failed one, so 0 means that no column had the id or the
  // descriptor was empty.
  if (written == 0) rc = -1;
  if (stordex::exec(s.db(), rc == 0 ? "COMMIT" : "ROLLBACK") != 0) rc = -1;
  return rc;
}

int kzr_db_get_value(const char* table, const char* column, void* out, kzr_db_value_type type,
                     uint32_t size) {
  if (!names_ok(table, column)) return -1;
  Session s;
  if (!s.db()) return -1;
  Stmt stmt =
      stordex::prepare(s.db(), "SELECT " + quoted(column) + " FROM " + quoted(table) + " LIMIT 1");
  // A table without a row is a failure here, and store turns a NULL column into one too. In both
  // cases out keeps its old content, so a caller can preset a default.
  if (!stmt || sqlite3_step(stmt.get()) != SQLITE_ROW) return -1;
  return store(stmt.get(), 0, out, type, size);
}

int kzr_db_update_value(const char* table, const char* column, const void* value,
                        kzr_db_value_type type) {
  Session s;
  // Size 0 marks the length as unknown: text must end within kMaxText bytes, and a number must
  // fill its type's width at value.
  return s.db() ? write_one(s.db(), table, column, value, type, 0) : -1;
}
