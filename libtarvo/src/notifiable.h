// How the update-master connection reports to the library core, which implements this.
#ifndef LIBTARVO_NOTIFIABLE_H
#define LIBTARVO_NOTIFIABLE_H

#include "fwx_types.h"

class SessionManager;

class Notifiable {
 public:
  virtual ~Notifiable() = default;
  // Stores the status of the running asynchronous request, as the host's status query sees it.
  virtual void AtomicSetFWXStatus(tFWXStatus status) = 0;
  virtual tFWXStatus AtomicGetRequestStatus() = 0;
  // Marks the running asynchronous request as ended, so the next one is accepted.
  virtual void AtomicNotifyRequestTermination() = 0;
  // Ends the running request and sets its final status; the library object makes the two one
  // step for its status query.
  virtual void AtomicTerminateWithStatus(tFWXStatus status) {
    AtomicNotifyRequestTermination();
    AtomicSetFWXStatus(status);
  }
  virtual SessionManager* atomic_get_session_manager() = 0;
};

#endif  // LIBTARVO_NOTIFIABLE_H
