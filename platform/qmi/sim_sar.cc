// The SAR service's RF state.
#include "sar_v01.h"
#include "sim_model.h"

namespace {

// A request with no body counts as malformed, and a refused state leaves the stored one as it was.
// Each path falls through to the sim_result call at the end, which puts the outcome in the reply.
void handle(SimState& st, uint16_t msg_id, const void* req, uint32_t req_len, void* resp) {
  uint32_t e = QMI_ERR_NONE_V01;
  switch (msg_id) {
    case QMI_SAR_RF_SET_STATE_REQ_V01: {
      if (!req_len) {
        e = QMI_ERR_MALFORMED_MSG_V01;
        break;
      }
      uint32_t state = static_cast<const sar_rf_set_state_req_msg_v01*>(req)->sar_rf_state;
      // The maximum itself is accepted. The value is tested as unsigned, so there is no lower
      // bound to check.
      if (state > QMI_SAR_RF_STATE_MAX_V01) {
        e = QMI_ERR_INVALID_ARG_V01;
        break;
      }
      st.sar.rf_state = state;
      break;
    }
    case QMI_SAR_RF_GET_STATE_REQ_V01: {
      auto* r = static_cast<sar_rf_get_state_resp_msg_v01*>(resp);
      r->sar_rf_state_valid = 1;
      r->sar_rf_state = st.sar.rf_state;
      break;
    }
    default:
      e = QMI_ERR_NOT_SUPPORTED_V01;
  }
  sim_result(resp, e);
}

std::string apply(SimState& st, json_object* o) {
  // Starts from the current state and is written back only without an error, under the same upper
  // bound as the set request.
  int64_t n = st.sar.rf_state;
  std::string err = sim_get_int(o, "rf_state", 0, QMI_SAR_RF_STATE_MAX_V01, &n);
  if (err.empty()) st.sar.rf_state = static_cast<uint32_t>(n);
  return err;
}

json_object* dump(const SimState& st) {
  json_object* o = json_object_new_object();
  json_object_object_add(o, "rf_state", json_object_new_int(static_cast<int>(st.sar.rf_state)));
  return o;
}

}  // namespace

const SimService kSimSar = {"sar", apply, dump, handle};
