// Fixed message texts of the status codes.
#ifndef LIBTARVO_FWXSTATUS_H
#define LIBTARVO_FWXSTATUS_H

#include "fwx_types.h"

struct FwxStatusRow {
  tFWXStatus status;
  int code;
  const char* text;
};

extern const FwxStatusRow fwx_status_table[101];

// The text of `code`, first matching row; null when the code has no row.
const char* fwx_status_text(int code);

#endif  // LIBTARVO_FWXSTATUS_H
