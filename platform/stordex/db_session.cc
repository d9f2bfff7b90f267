#include "db_session.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kzr_db.h"
#include "kzr_no_space.h"
#include "kzr_root.h"

namespace stordex {

namespace {

constexpr const char* kDbPath = "/kzr-resource/resource/sqlite3/user_info.db3";
constexpr size_t kMaxIdentifier = 64;

// No destructors: threads of the daemon may still call in while the process exits.
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
sqlite3* g_db;

void close_db() {
  if (g_db) sqlite3_close_v2(g_db);
  g_db = nullptr;
}

// The database holds the Wi-Fi keys and APN passwords in clear, and nothing but the daemon reads
// it: readable by its owner alone, created so whatever the umask, and narrowed when found wider.
// Its journal takes the same mode from it.
void make_private(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;  // the open below reports it
  struct stat st;
  if (fstat(fd, &st) == 0 && (st.st_mode & 077) && fchmod(fd, 0600) != 0)
    report("cannot narrow the mode of %s", path.c_str());
  close(fd);
}

sqlite3* open_db() {
  if (g_db) return g_db;
  std::string path = kzr_root_path(kDbPath);
  make_private(path);
  if (sqlite3_open_v2(path.c_str(), &g_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    report("cannot open %s: %s", path.c_str(), g_db ? sqlite3_errmsg(g_db) : "no memory");
    close_db();
    return nullptr;
  }
  sqlite3_busy_timeout(g_db, 2000);
  // A double-quoted name that matches no column must fail, not turn into a text literal.
  sqlite3_db_config(g_db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(g_db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  if (ensure_tables(g_db) != 0) close_db();
  return g_db;
}

}  // namespace

Session::Session() {
  pthread_mutex_lock(&g_lock);
  db_ = open_db();
}

Session::~Session() { pthread_mutex_unlock(&g_lock); }

void report(const char* fmt, ...) {
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  fprintf(stderr, "kzr_db: %s\n", line);
}

Stmt prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    report("%s: %s", sql.c_str(), sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    return nullptr;
  }
  return Stmt(stmt);
}

int exec(sqlite3* db, const char* sql) {
  Stmt stmt = prepare(db, sql);
  return stmt ? step_done(db, stmt.get()) : -1;
}

int step_done(sqlite3* db, sqlite3_stmt* stmt) {
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
  }
  if (rc == SQLITE_DONE) return 0;
  note_no_space(db, rc);
  report("%s: %s", sqlite3_sql(stmt), sqlite3_errmsg(db));
  return -1;
}

void note_no_space(sqlite3* db, int rc) {
  if ((rc & 0xff) == SQLITE_FULL)
    kzr_no_space_note(ENOSPC);
  else if ((rc & 0xff) == SQLITE_IOERR)
    kzr_no_space_note(sqlite3_system_errno(db));
}

bool is_identifier(const char* name) {
  if (!name || !*name) return false;
  size_t n = 0;
  for (const char* p = name; *p; ++p, ++n) {
    bool ok = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') ||
              *p == '_';
    if (!ok || n >= kMaxIdentifier) return false;
  }
  return true;
}

std::string quoted(const char* name) { return std::string("\"") + name + "\""; }

}  // namespace stordex

using stordex::Session;

int kzr_db_open(void) {
  Session s;
  return s.db() ? 0 : -1;
}

void kzr_db_close_sqlite(void) {
  pthread_mutex_lock(&stordex::g_lock);
  stordex::close_db();
  pthread_mutex_unlock(&stordex::g_lock);
}
