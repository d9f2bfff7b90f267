/*
 * Keeps the one table of waits in a function-local static, built with the header's defaults on the
 * first call and shared from then on.
 */
#include "fwxwaits.h"

FwxWaits& fwx_waits() {
  static FwxWaits waits;
  return waits;
}
