// Device identity and operating mode.
#include <algorithm>
#include <cstring>

#include "dms_v01.h"
#include "sim_model.h"

namespace {

// Copies an identity text into its answer field; an empty identity is absent.
void put_text(const std::string& s, uint8_t* valid, char* field, size_t size) {
  // The response arrives zeroed, so returning here leaves the valid flag at 0 and the field blank.
  if (s.empty()) return;
  *valid = 1;
  // At most size - 1 bytes are copied, so the last byte keeps its zero and ends the text: a
  // 16-byte field takes 15 characters and a longer identity is cut.
  std::memcpy(field, s.data(), std::min(s.size(), size - 1));
}

// Each case leaves its error in `e` and breaks out instead of returning, because sim_result at the
// end must fill the common response on every path, failures included.
void handle(SimState& st, uint16_t msg_id, const void* req, uint32_t req_len, void* resp) {
  SimDms& d = st.dms;
  uint32_t e = QMI_ERR_NONE_V01;
  switch (msg_id) {
    case QMI_DMS_GET_MSISDN_REQ_V01: {
      auto* r = static_cast<dms_get_msisdn_resp_msg_v01*>(resp);
      // Here an empty text fails the whole request, whereas an empty serial number below is merely
      // left absent from a successful answer.
      if (d.msisdn.empty()) {
        e = QMI_ERR_NOT_SUPPORTED_V01;  // no number provisioned
        break;
      }
      put_text(d.msisdn, &r->voice_number_valid, r->voice_number, sizeof r->voice_number);
      break;
    }
    case QMI_DMS_GET_DEVICE_SERIAL_NUMBERS_REQ_V01: {
      auto* r = static_cast<dms_get_device_serial_numbers_resp_msg_v01*>(resp);
      put_text(d.esn, &r->esn_valid, r->esn, sizeof r->esn);
      put_text(d.imei, &r->imei_valid, r->imei, sizeof r->imei);
      put_text(d.meid, &r->meid_valid, r->meid, sizeof r->meid);
      put_text(d.imeisv, &r->imeisv_svn_valid, r->imeisv_svn, sizeof r->imeisv_svn);
      break;
    }
    case QMI_DMS_GET_OPERATING_MODE_REQ_V01:
      static_cast<dms_get_operating_mode_resp_msg_v01*>(resp)->operating_mode = d.operating_mode;
      break;
    case QMI_DMS_SET_OPERATING_MODE_REQ_V01: {
      // A zero length means there is no body, so this has to come before `req` is read.
      if (!req_len) {
        e = QMI_ERR_MALFORMED_MSG_V01;
        break;
      }
      uint32_t mode = static_cast<const dms_set_operating_mode_req_msg_v01*>(req)->operating_mode;
      if (mode > DMS_OP_MODE_MAX_V01) {
        e = QMI_ERR_INVALID_ARG_V01;
        break;
      }
      d.operating_mode = mode;
      break;
    }
    case QMI_DMS_SET_AP_SW_VERSION_REQ_V01: {
      if (!req_len) {
        e = QMI_ERR_MALFORMED_MSG_V01;
        break;
      }
      const auto* q = static_cast<const dms_set_ap_sw_version_req_msg_v01*>(req);
      const auto* p = reinterpret_cast<const uint8_t*>(q->ap_sw_version);
      // The full size of the field is stored, not a text up to its first zero, so the image keeps
      // any zero bytes.
      d.ap_sw_version.assign(p, p + sizeof q->ap_sw_version);
      break;
    }
    default:
      e = QMI_ERR_NOT_SUPPORTED_V01;
  }
  sim_result(resp, e);
}

// A JSON key tied to a SimDms text through a pointer to member. apply and dump both walk the table
// below, so a new row makes a text both settable and visible.
struct TextField {
  const char* key;
  std::string SimDms::*field;
  size_t max;
};
const TextField kTexts[] = {
    {"imei", &SimDms::imei, QMI_DMS_IMEI_MAX_V01},
    {"imeisv", &SimDms::imeisv, QMI_DMS_IMEISV_MAX_V01},
    {"meid", &SimDms::meid, QMI_DMS_MEID_MAX_V01},
    {"esn", &SimDms::esn, QMI_DMS_ESN_MAX_V01},
    {"msisdn", &SimDms::msisdn, QMI_DMS_VOICE_NUMBER_MAX_V01},
};

// Texts are taken in table order straight into the state, and the first complaint ends the work:
// with a bad "meid", an "imei" before it has already been read into `st`.
std::string apply(SimState& st, json_object* o) {
  std::string err;
  for (const auto& t : kTexts) {
    if (!(err = sim_get_str(o, t.key, t.max, &(st.dms.*t.field))).empty()) return err;
  }
  // Starts from the current mode, so a section without the key writes the same value back. The
  // range check keeps the narrowing cast below lossless.
  int64_t mode = st.dms.operating_mode;
  if (!(err = sim_get_int(o, "operating_mode", 0, DMS_OP_MODE_MAX_V01, &mode)).empty()) {
    return err;
  }
  st.dms.operating_mode = static_cast<uint32_t>(mode);
  return "";
}

json_object* dump(const SimState& st) {
  json_object* o = json_object_new_object();
  for (const auto& t : kTexts) {
    json_object_object_add(o, t.key, json_object_new_string((st.dms.*t.field).c_str()));
  }
  json_object_object_add(o, "operating_mode",
                         json_object_new_int(static_cast<int>(st.dms.operating_mode)));
  const Bytes& v = st.dms.ap_sw_version;
  // Shown as hex because the image is raw bytes. apply doesn't ask for this key; the value comes
  // from the set request in handle.
  json_object_object_add(o, "ap_sw_version",
                         json_object_new_string(sim_hex(v.data(), v.size()).c_str()));
  return o;
}

}  // namespace

const SimService kSimDms = {"dms", apply, dump, handle};
