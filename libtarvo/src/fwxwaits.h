// The library's waits (time-outs and pauses) in one process-wide table, so tests can shorten them.
#ifndef LIBTARVO_FWXWAITS_H
#define LIBTARVO_FWXWAITS_H

#include <cstdint>

struct FwxWaits {
  // Update-master and report-server connections.
  uint32_t master_idle_ms = 25000;        // no channel progress during a request
  uint32_t master_connect_ms = 15000;     // a connect that gets no answer
  uint32_t master_retry_pause_ms = 1000;  // after a refused connect, before the next host
};

FwxWaits& fwx_waits();

#endif  // LIBTARVO_FWXWAITS_H
