// The library's one table of waits and time-outs. Connections read it each time they arm an
// alarm, so tests can shorten every wait by assigning to fwx_waits() before they start one.
#ifndef LIBTARVO_FWXWAITS_H
#define LIBTARVO_FWXWAITS_H

#include <cstdint>

struct FwxWaits {
  // Chunk-download connections.
  uint32_t chunk_connect_timeout_ms = 15000;  // a connect that neither succeeds nor fails
  uint32_t chunk_retry_wait_ms = 10000;       // before another attempt after a failed one ...
  uint32_t chunk_retry_spread_ms = 5000;      // ... plus a random part below this
  uint32_t chunk_error_pause_ms = 10000;      // before a job that follows an early error
  uint32_t chunk_idle_timeout_ms = 15000;     // first idle time-out of a thread
  uint32_t chunk_idle_step_ms = 5000;         // added after each idle time-out ...
  uint32_t chunk_idle_max_ms = 40000;         // ... up to this
  uint32_t chunk_tick_ms = 1000;              // speed sample period

  // Update-master and report-server connections.
  uint32_t master_idle_ms = 25000;        // no channel progress during a request
  uint32_t master_connect_ms = 15000;     // a connect that gets no answer
  uint32_t master_retry_pause_ms = 1000;  // after a refused connect, before the next host

  // Download manager.
  uint32_t auth_retry_ms = 10000;  // before asking again for a download authorisation
  uint32_t stop_wait_ms = 5000;    // for connections and the master connection to stop

  // Synchronous client.
  uint32_t report_poll_ms = 100;  // between readings of the report status
  uint32_t version_check_s = 60;  // for a version check to end
};

// Process-wide; assigned only while no connection runs.
FwxWaits& fwx_waits();

#endif  // LIBTARVO_FWXWAITS_H
