// The update module's states and events in one table: for every event in every status, the status
// it leaves, what its requester is answered and whether it starts work. The worker, the web acts
// and the schedule take their steps here and decide nothing of their own.
#include <atomic>

#include "kzr_modules/fota/kzr_fota.h"

namespace {

constexpr int32_t IDLE = E_FOTA_STATUS_IDLE, CHECK = E_FOTA_STATUS_CHECK,
                  KNOWN = E_FOTA_STATUS_NEW_VERSION, DOWNLOAD = E_FOTA_STATUS_DOWNLOAD,
                  CANCEL = E_FOTA_STATUS_CANCEL, DOWNLOADED = E_FOTA_STATUS_DOWNLOADED;

// Cell makers: a request that starts work, one answered success with nothing to do, one refused,
// one whose act answers for itself, an event nobody waits on, and one of those that starts work.
constexpr kzr_fota_cell go(int32_t next) { return {next, E_FOTA_ANSWER_OK, true}; }
constexpr kzr_fota_cell ok(int32_t next) { return {next, E_FOTA_ANSWER_OK, false}; }
constexpr kzr_fota_cell no(int32_t next) { return {next, E_FOTA_ANSWER_ERROR, false}; }
constexpr kzr_fota_cell run(int32_t next) { return {next, E_FOTA_ANSWER_RESULT, true}; }
constexpr kzr_fota_cell to(int32_t next) { return {next, E_FOTA_ANSWER_NONE, false}; }
constexpr kzr_fota_cell start(int32_t next) { return {next, E_FOTA_ANSWER_NONE, true}; }

}  // namespace

const int32_t kzr_fota_shown[E_FOTA_STATUS_COUNT] = {0, 0, 0, 1, 0, 2};

// Columns: idle, checking, version known, a download asked (in its own check or running), a
// cancelled download still ending, downloaded. Library reports come only while the worker checks
// or downloads; elsewhere they leave the status as it is.
const kzr_fota_cell kzr_fota_cells[E_FOTA_EV_COUNT][E_FOTA_STATUS_COUNT] = {
    // the state read
    {ok(IDLE), ok(CHECK), ok(KNOWN), ok(DOWNLOAD), ok(CANCEL), ok(DOWNLOADED)},
    // settings: the store's result answers
    {run(IDLE), run(CHECK), run(KNOWN), run(DOWNLOAD), run(CANCEL), run(DOWNLOADED)},
    // a check: a known version needs none, and one during a download is part of it
    {go(CHECK), ok(CHECK), ok(KNOWN), ok(DOWNLOAD), ok(CANCEL), ok(DOWNLOADED)},
    // a download: served after a running check or a cancelled download's end; from downloaded
    // it finds the package downloaded, or fetches it afresh
    {go(DOWNLOAD), go(DOWNLOAD), go(DOWNLOAD), ok(DOWNLOAD), go(DOWNLOAD), go(DOWNLOAD)},
    // a cancel: only a download asked or running
    {no(IDLE), no(CHECK), no(KNOWN), go(CANCEL), no(CANCEL), no(DOWNLOADED)},
    // an install: of a complete, checked package, whatever the status went through since, but
    // never during a download
    {run(IDLE), run(CHECK), run(KNOWN), no(DOWNLOAD), run(CANCEL), run(DOWNLOADED)},
    // an automatic check: as one asked, with nobody to answer
    {start(CHECK), to(CHECK), to(KNOWN), to(DOWNLOAD), to(CANCEL), to(DOWNLOADED)},
    // the call up (whether an automatic check is due is the schedule's), the call down
    {to(IDLE), to(CHECK), to(KNOWN), to(DOWNLOAD), to(CANCEL), to(DOWNLOADED)},
    {to(IDLE), to(CHECK), to(KNOWN), to(DOWNLOAD), to(CANCEL), to(DOWNLOADED)},
    // the check found a version: a download's goes on, a cancelled one's ends with it known
    {to(IDLE), to(KNOWN), to(KNOWN), to(DOWNLOAD), to(KNOWN), to(DOWNLOADED)},
    // the check found none or failed: nothing to download; a complete package stays complete
    {to(IDLE), to(IDLE), to(IDLE), to(IDLE), to(IDLE), to(DOWNLOADED)},
    // progress
    {to(IDLE), to(CHECK), to(KNOWN), to(DOWNLOAD), to(CANCEL), to(DOWNLOADED)},
    // complete: whole before the cancel was seen is whole
    {to(IDLE), to(CHECK), to(KNOWN), to(DOWNLOADED), to(DOWNLOADED), to(DOWNLOADED)},
    // stopped by an error or a pause: the version stays known
    {to(IDLE), to(CHECK), to(KNOWN), to(KNOWN), to(KNOWN), to(DOWNLOADED)},
    // a restart: nothing runs; a kept download resumes by the first check
    {to(IDLE), to(IDLE), to(IDLE), to(IDLE), to(IDLE), to(IDLE)},
    // the package or its record lost: not downloaded, the version known
    {to(IDLE), to(CHECK), to(KNOWN), to(DOWNLOAD), to(CANCEL), to(KNOWN)},
};

kzr_fota_cell kzr_fota_take(kzr_fota_event event, int32_t only_from) {
  std::atomic<int32_t>& status = g_fota_data.user_data.status;
  int32_t now = status;
  for (;;) {
    // A status out of the table is a fault; it is left to a restart rather than guessed at.
    if (now < 0 || now >= E_FOTA_STATUS_COUNT) return {now, E_FOTA_ANSWER_ERROR, false};
    kzr_fota_cell cell = kzr_fota_cells[event][now];
    if (only_from >= 0 && now != only_from) return {now, cell.answer, false};
    if (status.compare_exchange_weak(now, cell.next)) return cell;
  }
}

int kzr_fota_answer_code(const kzr_fota_cell& cell, int result) {
  switch (cell.answer) {
    case E_FOTA_ANSWER_OK:
      return 0;
    case E_FOTA_ANSWER_RESULT:
      return result == 0 ? 0 : -1;
    default:
      return -1;
  }
}
