/*
 * Wraps the store's element write and delete calls for tests, sending each value as a single piece
 * at offset 0.
 */
#include "nand_fixture.h"

int NandRoot::Write(uint16_t session, uint32_t element, const Bytes& data) {
  Bytes copy = data;
  // Stands in for data(), which may be null for an empty vector.
  uint8_t dummy = 0;
  s_kzr_oem_element_info q = {session,
                              element,
                              0,
                              uint32_t(copy.size()),
                              uint32_t(copy.size()),
                              copy.empty() ? &dummy : copy.data()};
  Quiet quiet;
  return kzr_oem_parti_rc_element_write(&q);
}

int NandRoot::Delete(uint16_t session, uint32_t element) {
  Quiet quiet;
  return kzr_oem_parti_rc_delete_element(session, element);
}
