// A client of the diagnostic service (0x56) the daemon offers, as the factory tool talks to it:
// one socket under the device root, one request at a time.
#pragma once

#include <cstdint>
#include <string>

#include "kzrsys_v01.h"

// A connection to the service under the root, or -1.
int kzr_diag_connect(const std::string& root);
// Sends request msg_id (1 or 2) with the record's fields; another id goes with no fields. 0 or -1.
int kzr_diag_send(int fd, uint16_t msg_id, const void* req_record);
// Waits for the answer to msg_id and decodes it into resp_record (the response record of that
// message). 0 answered, 1 nothing within timeout_ms, -1 the connection failed or the answer was
// not a response of that message.
int kzr_diag_wait(int fd, uint16_t msg_id, void* resp_record, int timeout_ms);

// Requests as the service reads them.
kzrsys_req1_msg_v01 kzr_diag_name_req(const std::string& name);
kzrsys_req1_msg_v01 kzr_diag_test_req(const std::string& bytes);
// A file chunk: op 0 read at offset, 1 write `bytes` (offset 0: the first chunk).
kzrsys_req2_msg_v01 kzr_diag_file_req(uint8_t op, uint8_t file_index, int32_t offset,
                                      const std::string& bytes);
