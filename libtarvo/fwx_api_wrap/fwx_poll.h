// Waiting for an asynchronous library request, shared by the hosts of the fwx_ API: the daemon's
// update module, fwx-host and the synchronous client. Each host keeps its own bound, interval and
// sleep (the daemon sleeps in device time), so the helper takes them as parameters.
#ifndef LIBTARVO_FWX_POLL_H
#define LIBTARVO_FWX_POLL_H

#include "fwx_types.h"

// Reads the request status with `read` every `interval_ms` (slept with `sleep`) until it has ended
// (999 or more) and returns that status. `more` is asked after each reading that has not ended and
// is the bound: false ends the wait with that reading. A host that reports progress or counts its
// readings does so in `read` or `more`.
template <typename Read, typename More, typename Sleep>
tFWXStatus fwx_poll_request(Read read, More more, unsigned interval_ms, Sleep sleep) {
  for (;;) {
    tFWXStatus status = read();
    if (static_cast<unsigned>(status) >= static_cast<unsigned>(eOS_Ok) || !more(status))
      return status;
    sleep(interval_ms);
  }
}

// The bound of a wait without one: the request always ends.
inline bool fwx_poll_unbounded(tFWXStatus) { return true; }

#endif  // LIBTARVO_FWX_POLL_H
