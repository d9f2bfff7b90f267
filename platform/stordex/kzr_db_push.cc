// Push-notification devices: the library's own table, keyed by device token.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

#include "db_session.h"
#include "kzr_db.h"

using stordex::Session;
using stordex::Stmt;

namespace {

// The order is a contract: read_dev reads these as result columns 0 to 6, and kzr_db_set_dev binds
// them as parameters 1 to 7. A change here must be made in both.
constexpr const char* kColumns =
    "token, served, reserved, message0, message1, last_push0, last_push1";
// Column names by kind; fixed text, never from a caller.
constexpr const char* kLastPush[] = {"last_push0", "last_push1"};

// Length of a text field that must end inside it, or -1.
[[nodiscard]] int text_len(const char* text, size_t room) {
  // strnlen stops at room, so a field without a NUL is not read past its end. A token of 127
  // characters passes; 128 leave no place for the NUL and give -1.
  size_t n = strnlen(text, room);
  return n < room ? static_cast<int>(n) : -1;
}

void copy_text(char* dst, size_t room, const unsigned char* src, int n) {
  // Longer text is cut to leave a byte for the NUL: 25 bytes going into a field of 20 keep 19. A
  // NULL column becomes "".
  size_t len = src ? std::min<size_t>(static_cast<size_t>(n), room - 1) : 0;
  if (len) std::memcpy(dst, src, len);
  dst[len] = '\0';
}

void read_dev(sqlite3_stmt* st, kzr_db_push_dev* dev) {
  // Clearing first leaves zeros behind a stored blob shorter than reserved.
  std::memset(dev, 0, sizeof *dev);
  copy_text(dev->token, sizeof dev->token, sqlite3_column_text(st, 0), sqlite3_column_bytes(st, 0));
  dev->served = static_cast<uint8_t>(sqlite3_column_int(st, 1));
  size_t n =
      std::min<size_t>(static_cast<size_t>(sqlite3_column_bytes(st, 2)), sizeof dev->reserved);
  if (n) std::memcpy(dev->reserved, sqlite3_column_blob(st, 2), n);
  // Messages start at column 3 and push times at column 5, so kind 1 reads columns 4 and 6.
  for (int k = 0; k < 2; ++k) {
    copy_text(dev->message[k], sizeof dev->message[k], sqlite3_column_text(st, 3 + k),
              sqlite3_column_bytes(st, 3 + k));
    copy_text(dev->last_push[k], sizeof dev->last_push[k], sqlite3_column_text(st, 5 + k),
              sqlite3_column_bytes(st, 5 + k));
  }
}

[[nodiscard]] bool valid_kind(int32_t kind) { return kind == 0 || kind == 1; }

}  // namespace

int kzr_db_set_dev(const kzr_db_push_dev* dev) {
  if (!dev) return -1;
  // lens, texts and kTextParam run in parallel: entry 1 is message[0], bound as parameter 4. The
  // lengths are checked before the Session, so a bad device is refused without taking the lock.
  int lens[] = {text_len(dev->token, sizeof dev->token),
                text_len(dev->message[0], sizeof dev->message[0]),
                text_len(dev->message[1], sizeof dev->message[1]),
                text_len(dev->last_push[0], sizeof dev->last_push[0]),
                text_len(dev->last_push[1], sizeof dev->last_push[1])};
  for (int n : lens)
    if (n < 0) return -1;
  const char* texts[] = {dev->token, dev->message[0], dev->message[1], dev->last_push[0],
                         dev->last_push[1]};
  static constexpr int kTextParam[] = {1, 4, 5, 6, 7};
  Session s;
  if (!s.db()) return -1;
  // The token is the primary key, so a known device has its whole row replaced, push times
  // included.
  Stmt stmt = stordex::prepare(s.db(), std::string("INSERT OR REPLACE INTO push_device (") +
                                           kColumns + ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!stmt) return -1;
  for (int i = 0; i < 5; ++i)
    sqlite3_bind_text(stmt.get(), kTextParam[i], texts[i], lens[i], SQLITE_TRANSIENT);
  sqlite3_bind_int(stmt.get(), 2, dev->served);
  sqlite3_bind_blob(stmt.get(), 3, dev->reserved, sizeof dev->reserved, SQLITE_TRANSIENT);
  return stordex::step_done(s.db(), stmt.get());
}

int kzr_db_get_dev(const char* token, kzr_db_push_dev* dev) {
  if (!token || !dev) return -1;
  Session s;
  if (!s.db()) return -1;
  Stmt stmt = stordex::prepare(
      s.db(), std::string("SELECT ") + kColumns + " FROM push_device WHERE token = ?1");
  if (!stmt) return -1;
  sqlite3_bind_text(stmt.get(), 1, token, -1, SQLITE_TRANSIENT);
  // An unknown token and a failed read both give -1, and dev is left untouched.
  if (sqlite3_step(stmt.get()) != SQLITE_ROW) return -1;
  read_dev(stmt.get(), dev);
  return 0;
}

int kzr_db_del_dev_by_token(const char* token) {
  if (!token) return -1;
  Session s;
  if (!s.db()) return -1;
  Stmt stmt = stordex::prepare(s.db(), "DELETE FROM push_device WHERE token = ?1");
  if (!stmt) return -1;
  sqlite3_bind_text(stmt.get(), 1, token, -1, SQLITE_TRANSIENT);
  // Deleting a token that is not stored still gives 0, since the statement itself ran.
  return stordex::step_done(s.db(), stmt.get());
}

int kzr_db_get_dev_lst(kzr_db_push_dev_list* list) {
  if (!list || list->count < 0 || (list->count > 0 && !list->devs)) return -1;
  Session s;
  if (!s.db()) return -1;
  Stmt stmt = stordex::prepare(
      s.db(), std::string("SELECT ") + kColumns + " FROM push_device ORDER BY token");
  if (!stmt) return -1;
  int32_t total = 0;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    // Rows beyond the room are counted but not stored: with room for 2 and 5 devices, two are
    // filled and count becomes 5. A count of 0 with null devs just asks for the number.
    if (total < list->count) read_dev(stmt.get(), &list->devs[total]);
    ++total;
  }
  // On an error count keeps its input value, though some of devs may already be filled.
  if (rc != SQLITE_DONE) return -1;
  list->count = total;
  return 0;
}

int kzr_db_update_push_time(const kzr_db_push_dev* dev, int32_t kind) {
  if (!dev || !valid_kind(kind) || text_len(dev->token, sizeof dev->token) < 0) return -1;
  // The format gives 10 + 1 + 8 = 19 characters, which with the NUL exactly fill the 20 bytes.
  char now[sizeof dev->last_push[0]];
  time_t t = time(nullptr);
  struct tm tm;
  if (!gmtime_r(&t, &tm) || strftime(now, sizeof now, "%Y-%m-%d %H:%M:%S", &tm) == 0) return -1;
  Session s;
  if (!s.db()) return -1;
  Stmt stmt = stordex::prepare(
      s.db(), std::string("UPDATE push_device SET ") + kLastPush[kind] + " = ?1 WHERE token = ?2");
  if (!stmt) return -1;
  sqlite3_bind_text(stmt.get(), 1, now, -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt.get(), 2, dev->token, -1, SQLITE_TRANSIENT);
  if (stordex::step_done(s.db(), stmt.get()) != 0) return -1;
  // An UPDATE that matches no row still succeeds, so the change count is what tells an unknown
  // token. The Session still holds the lock, so no other call through a Session can alter the
  // count first.
  return sqlite3_changes(s.db()) > 0 ? 0 : -1;
}

int kzr_db_clear_push_time(int32_t kind) {
  if (!valid_kind(kind)) return -1;
  Session s;
  if (!s.db()) return -1;
  // Without a WHERE this reaches each stored device; an empty table also gives 0.
  std::string sql = std::string("UPDATE push_device SET ") + kLastPush[kind] + " = ''";
  return stordex::exec(s.db(), sql.c_str());
}
