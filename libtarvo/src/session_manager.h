// The library core's register of session records, as the server connections use it: records are
// made here, filled by a version check and then turned into a download session.
#ifndef LIBTARVO_SESSION_MANAGER_H
#define LIBTARVO_SESSION_MANAGER_H

#include <list>

#include "fwx_types.h"
#include "mymutex.h"

class SessionManager {
 public:
  SessionManager() = default;
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;
  virtual ~SessionManager();

  // Names the record and registers it as a download session; 1.
  virtual int create_new_session(session_info* info) = 0;

  // A new zero-filled record kept in this manager's list (the caller must not free it): a file
  // set of file_nb zeroed files, every one selected; no file set when file_nb is 0. Null when
  // the record cannot be allocated.
  session_info* create_session_info(unsigned file_nb);
  // Takes a record of this manager out of its list and frees it, so a failed answer leaves none.
  virtual void remove_session_info(session_info* info);

 protected:
  unsigned session_info_count();

 private:
  static void free_session_info(session_info* info);

  Mutex _records_mutex;
  std::list<session_info*> _records;
};

#endif  // LIBTARVO_SESSION_MANAGER_H
