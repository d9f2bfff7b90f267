// Card status and PIN-state decoding.
#include <cstring>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/usim/kzr_usim_al.h"
#include "kzr_qmi/kzr_qmi_uim.h"

namespace {

// Turns one card status report from the modem into the module's card state, PIN1 state with its
// remaining tries, and diagnostic code. The three decoders share one helper that picks the primary
// GSM/UMTS application of the first slot, and each can be run alone on a report that is already at
// hand, as the indication callback does. The query functions fetch a fresh report and run the
// decoders they need on it, stopping at the first failure.
constexpr const char* kNullParam = "Error, param pointer is NULL.";

// The primary GSM/UMTS application of the first card, or an all-zero entry when there is none.
// This device has one slot: an index naming another slot or a position beyond the first card's
// list counts as none.
uim_app_info_type_v01 primary_app(const uim_card_status_type_v01* status) {
  uim_app_info_type_v01 app = {};
  uint16_t index = status->index_gw_pri;
  // The high byte names the slot and the low byte the position in its application list: 0x0001 is
  // the second application of the first card, while 0x0100 points to another slot and gives the
  // empty entry.
  if (index == QMI_UIM_NO_APP_INDEX_V01 || (index >> 8) != 0) return app;
  uint32_t pos = index & 0xFF;
  const uim_card_info_type_v01& card = status->card_info[0];
  // The reported count and the array's own size are both checked, so a count larger than the array
  // cannot lead past its end.
  if (pos >= card.app_info_len || pos >= QMI_UIM_APPS_MAX_V01) return app;
  return card.app_info[pos];
}

struct state_row {
  uint32_t app_state;
  int32_t card_state;
};
// Application states that map to a card state of the module. A state not listed here makes the
// decoding of a present card fail.
const state_row kCardStates[] = {{UIM_APP_STATE_PIN1_OR_UPIN_REQ_V01, 2},
                                 {UIM_APP_STATE_PUK1_OR_PUK_REQ_V01, 3},
                                 {UIM_APP_STATE_PIN1_PERM_BLOCKED_V01, 5},
                                 {UIM_APP_STATE_ILLEGAL_V01, 6},
                                 {UIM_APP_STATE_READY_V01, 7}};

}  // namespace

int kzr_usim_al_decode_card_info(const uim_card_status_type_v01* status, card_info* out) {
  if (!status || !out) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s", kNullParam);
    return -1;
  }
  uim_app_info_type_v01 app = primary_app(status);
  uint32_t msg_card_state = status->card_info[0].card_state;
  // Stays -1 until a table row matches, which tells an unlisted state from the valid result 0.
  int32_t card_state = -1;
  // A card in error is reported like an absent one; its application state is not looked at.
  if (msg_card_state == UIM_CARD_STATE_ABSENT_V01 || msg_card_state == UIM_CARD_STATE_ERROR_V01) {
    card_state = 0;
  } else if (msg_card_state == UIM_CARD_STATE_PRESENT_V01) {
    for (const auto& row : kCardStates) {
      if (row.app_state == app.app_state) card_state = row.card_state;
    }
    if (card_state < 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, unknown card state(app_state = %d).\n",
                  static_cast<int>(app.app_state));
      return -1;
    }
  } else {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, unknown message card state(msg_card_state = %d).\n",
                static_cast<int>(msg_card_state));
    return -1;
  }
  // Checked for an absent card too. The empty entry has type 0 and passes as unknown.
  if (app.app_type > UIM_APP_TYPE_ISIM_V01) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, unknown app type(app_type = %d).\n",
                static_cast<int>(app.app_type));
    return -1;
  }
  // Written only after all checks, so a failed decoding leaves the caller's record as it was.
  // card_slot is not set here; the caller provides it.
  out->card_type = static_cast<int32_t>(app.app_type);
  out->card_state = card_state;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Info, card_state = %d, card_type = %d.\n", out->card_state,
              out->card_type);
  return 0;
}

int kzr_usim_al_decode_pinlock_info(const uim_card_status_type_v01* status, pinlock_info* out) {
  if (!status || !out) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s", kNullParam);
    return -1;
  }
  uim_app_info_type_v01 app = primary_app(status);
  // States are numbered upward to permanently blocked, so one comparison rejects all unknown
  // values. With no primary application the zero entry passes and gives state 0 and no tries.
  if (app.pin1.pin_state > UIM_PIN_STATE_PERMANENTLY_BLOCKED_V01) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, unknown pin state(pin_state = %d).\n",
                static_cast<int>(app.pin1.pin_state));
    return -1;
  }
  out->pinlock_state = static_cast<int32_t>(app.pin1.pin_state);
  out->pinunlock_remain_times = app.pin1.pin_retries;
  // The PUK count is the card's own in every application state, not only when the PUK is asked.
  out->pukunlock_remain_times = app.pin1.puk_retries;
  return 0;
}

int kzr_usim_al_decode_usim_diag_status(const uim_card_status_type_v01* status, int32_t* out) {
  if (!status || !out) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s", kNullParam);
    return -1;
  }
  // Absent, faulty and unrecognised card states all count as no SIM here, where
  // kzr_usim_al_decode_card_info refuses the unrecognised ones.
  if (status->card_info[0].card_state != UIM_CARD_STATE_PRESENT_V01) {
    *out = KZR_USIM_DIAG_NO_SIM;
    return 0;
  }
  uim_app_info_type_v01 app = primary_app(status);
  // The starting value, kept when neither switch below has a case for the state.
  int32_t code = KZR_USIM_DIAG_READY;
  switch (app.app_state) {
    case UIM_APP_STATE_PIN1_OR_UPIN_REQ_V01:
      code = KZR_USIM_DIAG_PIN;
      break;
    case UIM_APP_STATE_PUK1_OR_PUK_REQ_V01:
    case UIM_APP_STATE_PIN1_PERM_BLOCKED_V01:
      code = KZR_USIM_DIAG_PUK;
      break;
    case UIM_APP_STATE_ILLEGAL_V01:
      code = KZR_USIM_DIAG_INVALID;
      break;
    default:
      break;
  }
  // Runs second so that a definite PIN1 state overrides the application state: a permanently
  // blocked PIN first gives PUK above and ends as INVALID here. Unknown or verified PIN states
  // leave the code alone.
  switch (app.pin1.pin_state) {
    case UIM_PIN_STATE_ENABLED_NOT_VERIFIED_V01:
      code = KZR_USIM_DIAG_PIN;
      break;
    case UIM_PIN_STATE_DISABLED_V01:
      code = KZR_USIM_DIAG_READY;
      break;
    case UIM_PIN_STATE_BLOCKED_V01:
      code = KZR_USIM_DIAG_PUK;
      break;
    case UIM_PIN_STATE_PERMANENTLY_BLOCKED_V01:
      code = KZR_USIM_DIAG_INVALID;
      break;
    default:
      break;
  }
  *out = code;
  return 0;
}

namespace {

// One card status query and the decoders asked for; a step's failure ends the query.
[[nodiscard]] int query_and_decode(card_info* info, pinlock_info* pin, int32_t* diag) {
  // All decoders work on this single report, so the card state, PIN state and diagnostic code
  // describe the same moment.
  uim_card_status_type_v01 status = {};
  if (kzr_qmi_uim_get_card_status(&status) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, uim get card status.");
    return -1;
  }
  // A null pointer skips its decoder. Outputs filled before a later decoder fails keep their new
  // values, so the results count only when 0 is returned.
  if (info && kzr_usim_al_decode_card_info(&status, info) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, decode card info.");
    return -1;
  }
  if (pin && kzr_usim_al_decode_pinlock_info(&status, pin) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, decode pinlock info.");
    return -1;
  }
  if (diag && kzr_usim_al_decode_usim_diag_status(&status, diag) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, decode usim diag status.");
    return -1;
  }
  return 0;
}

}  // namespace

int kzr_usim_al_get_card_info(card_info* info, pinlock_info* pin, int32_t* usim_diag_status) {
  if (!info || !pin || !usim_diag_status) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s", kNullParam);
    return -1;
  }
  return query_and_decode(info, pin, usim_diag_status);
}

int kzr_usim_al_get_card_status(card_info* info) {
  if (!info) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s", kNullParam);
    return -1;
  }
  return query_and_decode(info, nullptr, nullptr);
}

int kzr_usim_al_get_pinlock_info(pinlock_info* pin) {
  if (!pin) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s", kNullParam);
    return -1;
  }
  return query_and_decode(nullptr, pin, nullptr);
}
