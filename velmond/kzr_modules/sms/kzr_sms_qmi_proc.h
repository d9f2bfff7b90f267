// The messaging-service (WMS) client: one client for the process, registered at start-up; the
// service's settings (routes, service centre with a cache, storage size, event reporting, SMS
// parameters) and the operations on messages (list, read, write, copy, delete, send, tag change).
// Every operation runs on its caller's thread; results are 0, the framework's error code, the
// service's error, or -1 for an argument refused before any request.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kzr_modules/sms/kzr_sms_api.h"
#include "kzr_sms_list_proc.h"
#include "qmi_client.h"
#include "wms_v01.h"

extern qmi_client_type kzr_wms_handle;

// Room the service-centre address needs: 21 characters and a NUL.
#define KZR_SMSC_ADDRESS_SIZE 22

[[nodiscard]] int qmi_set_event_report();
// The storage of the second route entry into *storage; untouched when the modem lists fewer.
[[nodiscard]] int qmi_get_routes(int32_t* storage);
// Class 0 is handed over unstored; classes 1 to 3 and no class are stored in `storage` (0 or 1).
[[nodiscard]] int qmi_set_routes(int32_t storage);
[[nodiscard]] int qmi_get_storage_state(int32_t storage, int32_t* max, int32_t* free_slots);
void qmi_reset_smsc_cache();
// The address as text into out (at least KZR_SMSC_ADDRESS_SIZE bytes), terminated; an empty
// address leaves out untouched.
[[nodiscard]] int qmi_get_smsc_address(char* out, size_t size);
// Up to 20 characters; a "+" is put in front when missing.
[[nodiscard]] int qmi_set_smsc_address(const char* address);
[[nodiscard]] int qmi_get_sms_parameters(wms_get_sms_parameters_resp_msg_v01* answer);
[[nodiscard]] int qmi_sms_get_validity_period(uint8_t* vp);
[[nodiscard]] int qmi_sms_set_validity_period(uint8_t vp);

// Tag change of one stored message.
struct kzr_sms_tag_record {
  int32_t storage_type;
  uint32_t storage_index;
  uint32_t tag_type;
};

// What qmi_read_sms returns when the modem gave a message that does not decode.
constexpr int KZR_SMS_READ_BAD_PDU = -100;

// Reads and decodes one stored message into record (none: the request only).
[[nodiscard]] int qmi_read_sms(int32_t storage, uint32_t index, uint8_t mode,
                               kzr_sms_msg_record* record);
// Stores the node's part; on success its storage, index and msg id are the new copy's. A refusal
// by the modem sets store_index to 0xFFFF.
[[nodiscard]] int qmi_write_sms(int32_t storage, kzr_sms_msg_node* node);
// Copies one message into the other storage with its tag; record describes the copy.
[[nodiscard]] int qmi_copy_sms(int32_t src_storage, uint32_t src_index, uint8_t mode,
                               int32_t dst_storage, kzr_sms_msg_record* record);
[[nodiscard]] int qmi_delete_sms(int32_t storage, uint32_t index);
// Queues the raw send of the node's part; 0 when queued. The reply reaches `reply` on the
// framework's thread with `reply_data`, which names the part, so a late reply is never taken for
// another part's. The response storage lives until that call returns.
[[nodiscard]] int qmi_send_sms(const kzr_sms_msg_node* node, qmi_client_recv_msg_async_cb reply,
                               void* reply_data, uint8_t status_report);
[[nodiscard]] int qmi_modify_tag(const kzr_sms_tag_record* tag);
[[nodiscard]] int qmi_get_sms_list_info(int32_t storage, wms_list_messages_resp_msg_v01* answer);

// The messaging service's indication callback, owned by the SMS module.
void kzr_oem_sms_qmi_ind_handler(qmi_client_type handle, unsigned int msg_id, void* ind_buf,
                                 unsigned int ind_buf_len, void* ind_cb_data);
