// Receiving: the messaging service's indications on the modem's callback thread become
// KZR_SMS_MT_IND for the SMS thread, which reads or decodes the message, files it in the
// conversation lists (a delivery report also in the report list and file), keeps the unread count
// and the memory-full flag, and offers the message to automatic redirection.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "kzr_modules/sms/kzr_sms.h"
#include "kzr_modules/sms/kzr_sms_decode_proc.h"
#include "kzr_modules/sms/kzr_sms_list_internal.h"
#include "kzr_modules/sms/kzr_sms_qmi_proc.h"

namespace {

constexpr uint32_t kClassNone = 4;
constexpr int32_t kReportPending = 2;
constexpr uint16_t kTransferIndex = 255, kReportIndex = 65535;

struct NodeFree {
  void operator()(kzr_sms_msg_node* n) const { kzr_sms_free_msg_node_chain(n); }
};
using NodePtr = std::unique_ptr<kzr_sms_msg_node, NodeFree>;

[[nodiscard]] bool is_replace_type(uint32_t pid) { return pid >= 0x41 && pid <= 0x47; }

// A handed-over PDU that is dropped: written when the kind of fault changes, with how many of the
// kind before there were, so that a stream of them cannot flood the log.
void note_dropped(kzr_sms_transfer_fault fault) {
  static const char* const kWhy[] = {"",
                                     "no octet",
                                     "no message or report type",
                                     "a field past its end",
                                     "user data that does not fit its lengths",
                                     "a report filed on its message already",
                                     "a report on a message holding all the reports it keeps"};
  static_assert(sizeof kWhy / sizeof kWhy[0] == E_KZR_SMS_TRANSFER_COPY_FULL + 1);
  KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "handed-over PDU dropped: %s", kWhy[fault]);
}

// The SMS information after a message was filed in that storage's half: one more unread part when
// the published count counts that half, and the memory-full flag as the configured storage's free
// slots now say (unchanged when they cannot be asked).
void count_new_message(int32_t storage, bool ask_capacity) {
  int mem_full = -1;
  uint32_t slots = 0, free_slots = 0;
  if (ask_capacity &&
      sms_check_capacity_info(g_sms_data.cfg_data.storage_type, &slots, &free_slots) == 0) {
    mem_full = free_slots == 0 ? 1 : 0;
  }
  kzr_sms_info_change(kzr_sms_storage_counted(storage) ? 1 : 0, mem_full, false);
}

// A replace-type message takes the place of the sender's earlier one of the same type. The
// earlier one is deleted as any message is, stored copies first: a copy the modem keeps stays
// listed rather than holding a slot no list shows.
void replace_stored(int32_t storage, kzr_sms_msg_node* node) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "need replace message!");
  auto old = std::make_unique<kzr_sms_contact_msg>();
  // Every earlier one goes: parts that never joined are records of their own. One the modem
  // keeps ends the loop, or it would be found again.
  while (kzr_sms_replaced_msg(storage, node, old.get()) == 1 &&
         sms_delete_record(old->msg_id[0]) == 0) {
  }
}

[[nodiscard]] int receive_stored(const wms_event_report_ind_msg_v01& ev, kzr_sms_msg_node* node) {
  int32_t storage = ev.mt_message.storage_type;
  uint32_t index = ev.mt_message.storage_index;
  uint8_t mode = ev.message_mode_valid ? ev.message_mode : 1;
  int rc = qmi_read_sms(storage, index, mode, &node->node);
  if (rc == KZR_SMS_READ_BAD_PDU) {
    // Shown nowhere, but it holds its slot all the same.
    // The event is handled so: nothing of it is left to do.
    sms_log_bad_slot(storage, index);
    sms_adjust_free_slots(storage, -1);
    return 0;
  }
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "read sms error, rc = %d", rc);
    return rc;
  }
  kzr_sms_msg_record& r = node->node;
  // The load lists what the modem stored before it asked; the event of such a message, queued
  // behind the load, must not file it a second time, nor let it replace its own record.
  if (kzr_sms_part_listed(&r)) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "message %u is listed already", r.msg_id);
    return 0;
  }
  sms_adjust_free_slots(storage, -1);
  // Deliberate filtering of the network's own notices: they are never shown.
  if (std::strcmp(r.number, "Network Msg") == 0) {
    rc = qmi_delete_sms(storage, index);
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "delete Network Msg, rc = %d (msg id %u, storage %d)", rc,
                r.msg_id, storage);
    return rc;
  }
  r.msg_id = get_the_value_of_sms_id(&r);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "new message %u: tag %u, part %d of %d, ref %d", r.msg_id,
              r.tag_type, r.index, r.sms_total, r.sms_ref);
  if (is_replace_type(r.pid)) replace_stored(storage, node);
  // Listed with the store that holds it, as a load lists it.
  const bool listed = kzr_add_single_msg_to_contact_list(storage, node) == 0;
  if (!listed) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "add message %u to the lists failed", r.msg_id);
  count_new_message(storage, true);
  // Parts may arrive in any order: those of one sender and reference are grouped again as a load
  // groups them, in time order, once the count holds this one.
  if (listed && sms_is_long_part(r) && sms_refile_from_store(r.msg_id) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "message %u grouped as it arrived", r.msg_id);
  if (g_sms_data.cfg_data.redirect_enable == 1 && g_sms_data.cfg_data.redirect_number[0]) {
    if (sms_add_new_to_auto_redirect_list(node) == 0)
      sms_send_auto_redirect_ind();
    else
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "message %u not queued for redirection", r.msg_id);
  } else if (g_sms_data.cfg_data.redirect_enable != 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "sms_redirect: feature not enable");
  }
  return 0;
}

// A report goes to the report list and file of its storage when they are kept, and to its
// conversation there.
void file_report(kzr_sms_msg_node* node, bool keep_reports) {
  kzr_sms_msg_record& r = node->node;
  const int32_t storage = r.storage_type;
  if (keep_reports) {
    r.tag_type = E_KZR_SMS_TAG_READ;
    if (kzr_oem_add_report_to_report_list(storage, &r, kzr_sms_report_root_ptr.load()) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "add node to report list error!");
    if (kzr_sync_report_msg_to_reportfile_by_storagetype(node, storage) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "sync report msg to report file failure");
  }
  if (kzr_add_single_msg_to_contact_list(storage, node) < 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "report %u not filed in its conversation", node->node.msg_id);
  if (keep_reports && sms_bound_reports(storage) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "reports past the storage's slots kept");
}

[[nodiscard]] int receive_transfer(const wms_event_report_ind_msg_v01& ev, kzr_sms_msg_node* node,
                                   bool keep_reports) {
  const wms_transfer_route_mt_message_type_v01& tr = ev.transfer_route_mt_message;
  auto raw = std::make_unique<kzr_sms_raw_message>();
  raw->format = tr.format;
  uint32_t len = tr.data_len;
  if (len > sizeof tr.data) len = sizeof tr.data;
  if (len > sizeof raw->data) len = sizeof raw->data;
  raw->data_len = len;
  if (len) std::memcpy(raw->data, tr.data, len);
  kzr_sms_msg_record& r = node->node;
  r.format = tr.format;
  uint32_t tag = 0;
  kzr_sms_transfer_fault fault = kzr_sms_decode_transfer_message(raw.get(), &r, &tag);
  const bool report = tag == E_KZR_SMS_TAG_REPORT;
  // A report names its message by TP-MR and recipient, in whichever storage its copy went to:
  // it is timed by that copy and filed with it, and one delivered again is not filed twice. One on
  // no copy listed keeps its own time and goes to the storage set. What tells it from another
  // report on its copy is taken before it is timed by the copy.
  const kzr_sms_copy_report own = sms_copy_report_of(r);
  r.storage_type = static_cast<uint8_t>(g_sms_data.cfg_data.storage_type);
  bool answers = false;
  if (fault == E_KZR_SMS_TRANSFER_OK && report) {
    static const kzr_sms_transfer_fault kFaults[] = {E_KZR_SMS_TRANSFER_OK, E_KZR_SMS_TRANSFER_OK,
                                                     E_KZR_SMS_TRANSFER_ANSWERED,
                                                     E_KZR_SMS_TRANSFER_COPY_FULL};
    const int taken = kzr_oem_get_timstamp_by_tp_mr(&r);
    answers = taken == 0;
    fault = kFaults[taken];
  }
  // Acknowledged all the same: the network would only send it again.
  if (fault != E_KZR_SMS_TRANSFER_OK) {
    note_dropped(fault);
    return 0;
  }
  if (!report && r.msg_class == kClassNone) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "transfer-route message without class dropped");
    return 0;
  }
  const int32_t storage = r.storage_type;
  if (!report) {
    // A class-0 message: listed as handed over, unread until read, then deleted.
    r.store_index = kTransferIndex;
    r.tag_type = E_KZR_SMS_TAG_TRANSFER;
    kzr_sms_info_change(1, -1, false);
  } else {
    r.store_index = kReportIndex;
    r.tag_type = E_KZR_SMS_TAG_REPORT;
    if (keep_reports && kzr_oem_modify_report_id(storage, &r, kzr_sms_report_root_ptr.load()) < 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "add node to report list error!");
  }
  r.msg_id = get_the_value_of_sms_id(&r);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "transfer-route %s %u", report ? "report" : "message", r.msg_id);
  if (!report) {
    if (kzr_add_single_msg_to_contact_list(storage, node) < 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "report not filed in its conversation");
    return 0;
  }
  if (r.report_type == 1 || r.report_type == 3) {
    // Noted on its copy first, and kept beside it: the filing finds the copy's conversation by
    // it, and so does a load. One its copy could not keep is filed nowhere.
    if (answers && sms_note_report_filed(r, own) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "report %u not noted on its message: not filed", r.msg_id);
      return 0;
    }
    sms_set_unread_report_flag(1);
    file_report(node, keep_reports);
    return 0;
  }
  // The service centre is still trying: nothing to show yet.
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "report state %d dropped", r.report_type);
  sms_set_unread_report_flag(0);
  return 0;
}

}  // namespace

void kzr_oem_sms_qmi_ind_handler(qmi_client_type handle, unsigned int msg_id, void* ind_buf,
                                 unsigned int ind_buf_len, void*) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "start!, msg_id = %u", msg_id);
  if (!handle || !ind_buf) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# kzr_oem_sms_qmi_ind_handler PARM ERR!");
    return;
  }
  if (msg_id == QMI_WMS_EVENT_REPORT_IND_V01) {
    auto ev = std::make_unique<wms_event_report_ind_msg_v01>();
    if (qmi_client_message_decode(handle, QMI_IDL_INDICATION, msg_id, ind_buf, ind_buf_len,
                                  ev.get(), sizeof *ev) != QMI_NO_ERR) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "fail to decode wms_event_report_ind_msg_v01");
      return;
    }
    const ind_data ind = {MODULE_SMS, KZR_SMS_MT_IND, ev.get(), sizeof *ev};
    kzr_oem_ind(&ind);
    return;
  }
  if (msg_id == QMI_WMS_MEMORY_FULL_IND_V01) {
    wms_memory_full_ind_msg_v01 full;
    if (qmi_client_message_decode(handle, QMI_IDL_INDICATION, msg_id, ind_buf, ind_buf_len, &full,
                                  sizeof full) != QMI_NO_ERR) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "fail to decode wms_memory_full_ind_msg_v01");
      return;
    }
    // Published even when the flag was already up: the web learns of every such report.
    kzr_sms_info_change(0, 1, true);
    return;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# kzr_oem_sms_qmi_ind_handler invalid msg_id: %u!", msg_id);
}

int kzr_oem_sms_mt_sms_ind_handler(ind_data* ind, kzr_sms_module_data*) {
  if (!ind || !ind->data || ind->len < sizeof(wms_event_report_ind_msg_v01)) return -1;
  auto ev = std::make_unique<wms_event_report_ind_msg_v01>();
  std::memcpy(ev.get(), ind->data, sizeof *ev);
  bool keep_reports = kzr_sms_storage_report_enabled() == 1;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "receive new message");
  kzr_sms_msg_node* raw_node = nullptr;
  if (kzr_sms_alloc_msg_node(&raw_node) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "msg_list_creat_node failed!");
    return -1;
  }
  NodePtr node(raw_node);
  if (ev->mt_message_valid) return receive_stored(*ev, node.get());
  if (ev->transfer_route_mt_message_valid) return receive_transfer(*ev, node.get(), keep_reports);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "event without a message");
  return 0;
}

// Flash messages are listed with the others (tag 5); this act has nothing of its own to show.
int kzr_oem_sms_get_flash_sms(cmd_data* req, kzr_sms_module_data*) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "start");
  req->error_code = 0;
  return 0;
}
