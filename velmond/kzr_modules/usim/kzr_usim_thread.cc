// The SIM module's record (acts, indications, start-up steps), card reading and SIM information
// indication.
#include <cstring>

#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_modules/usim/kzr_usim.h"
#include "kzr_timer.h"

namespace {

KZR_IND_LIST(usim_publishers, MODULE_USIM, KZR_USIM_IND_COUNT);

kzr_usim_module_data usim_ctx;

constexpr kzr_module_act kActs[] = {
    KZR_ACT(USIM_ACT_GET_CARD_INFO, kzr_usim_get_card_info),
    KZR_ACT(USIM_ACT_GET_SIMINFO, kzr_usim_get_siminfo),
    KZR_ACT(USIM_ACT_GET_USSD_INFO, kzr_usim_get_ussd_info),
    KZR_ACT(USIM_ACT_PIN_OPERATION, kzr_usim_ops_pin_operation),
    KZR_ACT(USIM_ACT_VERIFY_PIN, kzr_usim_ops_verify_pin),
    KZR_ACT(USIM_ACT_CHANGE_PIN, kzr_usim_ops_change_pin),
    KZR_ACT(USIM_ACT_UNBLOCK_PIN, kzr_usim_ops_unblock_pin),
    KZR_ACT_FINAL(USIM_ACT_ACTIVE_USSD, kzr_usim_ops_active_ussd),
    KZR_ACT_FINAL(USIM_ACT_CANCEL_USSD, kzr_usim_ops_cannel_ussd),
    KZR_ACT(USIM_ACT_SET_AUTO_VALIDATE_PIN, kzr_usim_ops_set_auto_validate_pin_state),
    KZR_ACT(USIM_ACT_SET_MSISDN_UI, kzr_usim_set_msisdn_ui),
};

constexpr kzr_module_ind kInds[] = {
    KZR_IND(MODULE_USIM, KZR_USIM_CARD_STATUS_IND, kzr_usim_msg_handle),
};

// Before the queue exists: the card and USSD layers and the settings.
[[nodiscard]] int usim_before_queue(kzr_oem_module* m) {
  if (kzr_usim_al_init() != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, init usim al.");
    return -1;
  }
  if (kzr_ussd_al_init() != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, init ussd al.");
    return -1;
  }
  auto* ctx = static_cast<kzr_usim_module_data*>(m->ctx);
  ctx->card_data_inited = 0;
  ctx->usim_config.msisdn_config.msisdn_mark = 1;
  return kzr_usim_config_data_init(ctx);
}

// On the module's thread: the card is read and its PIN entered before the first request.
[[nodiscard]] int usim_before_loop(kzr_oem_module* m) {
  auto* ctx = static_cast<kzr_usim_module_data*>(m->ctx);
  // A card that cannot be read now is read again at its next status event; no PIN is entered
  // for a card not read.
  if (kzr_usim_card_data_init(ctx) != 0) return 0;
  if (kzr_usim_auto_unlock_pin(ctx) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, no automatic PIN entry at start.");
  return 0;
}

// The card state a re-read's event carries: none, the card is read as it is.
constexpr int32_t kReread = -1;

// Runs on the timer library's thread: the card is read again on the module's thread, as at a
// status event.
[[nodiscard]] int reread_cb(void*) {
  card_info reread = {};
  reread.card_state = kReread;
  const ind_data ind = {MODULE_USIM, KZR_USIM_CARD_STATUS_IND, &reread, sizeof reread};
  kzr_oem_ind(&ind);
  return 0;
}

kzr_timer_t g_reread_timer = {2, 0, 0, 0, reread_cb, nullptr};
// Re-reads since the card was last read whole or reported; a card that keeps failing (one with no
// IMSI file) is left as read after a few.
constexpr int kMaxRereads = 5;
int g_rereads = 0;

// A card the modem refused a step of reading is read again a moment later: no status event may
// come to read it, and what was left unread must not stand for the card.
void reread_later() {
  if (g_rereads >= kMaxRereads) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, card not read after %d attempts.", g_rereads + 1);
    return;
  }
  g_rereads++;
  const int rc = kzr_timer_start(&g_reread_timer);
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, card not read again (timer %d).", rc);
}

// Card events reach the module once its thread serves the indications they become.
[[nodiscard]] int usim_after_start(kzr_oem_module*) {
  if (kzr_usim_al_event_register(kzr_usim_msg_process, 0) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, register msg event callback.");
    return -1;
  }
  return 0;
}

kzr_oem_module usim_module = {
    .name = "MODULE_USIM",
    .module_id = MODULE_USIM,
    .publishers = &usim_publishers,
    .acts = kActs,
    .inds = kInds,
    .answer_rule = KZR_ANSWER_NEGATIVE_FAILS,
    .ctx = &usim_ctx,
    .before_queue = usim_before_queue,
    .before_loop = usim_before_loop,
    .after_start = usim_after_start,
};

// Copies a field of the card record into a field of the indication; a longer one (the network
// name) is cut on a character boundary.
template <size_t N, size_t M>
void copy_text(char (&dst)[N], const char (&src)[M]) {
  std::string_view text(src, strnlen(src, M));
  if (kzr_str_copy(dst, N, text) == 0) return;
  size_t n = N - 1;
  while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) n--;
  kzr_str_copy_cut(dst, N, text.substr(0, n));
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "card text of %zu bytes cut to %zu bytes", text.size(), n);
}

}  // namespace

int kzr_usim_early_init() { return kzr_oem_module_early_init(&usim_module); }

int kzr_usim_init() { return kzr_oem_module_init(&usim_module); }

const kzr_oem_module* kzr_usim_module_record() { return &usim_module; }

int kzr_usim_card_info_init(kzr_usim_module_data* ctx) {
  card_info card = {};
  pinlock_info pin = {};
  int32_t diag = 0;
  if (kzr_usim_al_get_card_info(&card, &pin, &diag) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, init to get card data failed.");
    return -1;
  }
  ctx->usim_diag_status = diag;
  ctx->usim.card_info = card;
  ctx->usim.pinlock_info = pin;
  return 0;
}

int kzr_usim_card_data_init(kzr_usim_module_data* ctx) {
  card_info before = ctx->usim.card_info;
  if (kzr_usim_card_info_init(ctx) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, init to get card info failed.");
    reread_later();
    return -1;
  }
  sim_info* info = &ctx->usim.sim_info;
  const card_info& card = ctx->usim.card_info;
  // A card that is gone keeps nothing of its files; a new card is known by its ICCID.
  if (card.card_state == 0) kzr_usim_al_clear_siminfo(info);
  char old_iccid[sizeof info->iccid];
  memcpy(old_iccid, info->iccid, sizeof old_iccid);
  // A card whose ICCID cannot be read may be another card: nothing of the one before is kept.
  bool known = kzr_usim_al_get_card_siminfo(info, E_KZR_USIM_SIMINFO_ICCID, card.card_type) == 0;
  if (!known) {
    kzr_usim_al_clear_siminfo(info);
    reread_later();
  }
  if (known && strcmp(old_iccid, info->iccid) != 0 && before.card_state != 0) {
    char iccid[sizeof info->iccid];
    char language[sizeof info->language];
    memcpy(iccid, info->iccid, sizeof iccid);
    memcpy(language, info->language, sizeof language);
    kzr_usim_al_clear_siminfo(info);
    memcpy(info->iccid, iccid, sizeof iccid);
    memcpy(info->language, language, sizeof language);
  }
  if (card.card_state == 7) {
    // Every ready card has an IMSI: one not read is published only once it is.
    if (kzr_usim_al_get_card_siminfo(info, E_KZR_USIM_SIMINFO_IMSI, card.card_type) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, IMSI of the ready card not read.");
      reread_later();
      return -1;
    }
    for (int32_t type : {E_KZR_USIM_SIMINFO_SPN, E_KZR_USIM_SIMINFO_AD, E_KZR_USIM_SIMINFO_GID1,
                         E_KZR_USIM_SIMINFO_GID2, E_KZR_USIM_SIMINFO_PNN}) {
      // A file the card does not have or cannot give stays empty (the reader logs it).
      if (kzr_usim_al_get_card_siminfo(info, type, card.card_type) != 0)
        KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Info, card file %d not read.", type);
    }
    if (kzr_usim_al_get_plmn_from_imsi(info) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, no PLMN from the IMSI.");
  }
  kzr_usim_send_info_ind(ctx, card.card_state);
  ctx->card_data_inited = 1;
  if (known) g_rereads = 0;
  return 0;
}

void kzr_usim_send_info_ind(kzr_usim_module_data* ctx, int32_t card_state) {
  kzr_usim_info_ind_data data = {};
  data.card_state = card_state;
  const sim_info& info = ctx->usim.sim_info;
  copy_text(data.plmn, info.plmn);
  copy_text(data.imsi, info.imsi);
  copy_text(data.spn, info.spn);
  copy_text(data.language, info.language);
  copy_text(data.gid1, info.gid1);
  copy_text(data.gid2, info.gid2);
  copy_text(data.pnn, info.pnn);
  const ind_data ind = {MODULE_USIM, KZR_USIM_INFO_IND, &data, sizeof data};
  kzr_oem_ind(&ind);
}

void kzr_usim_msg_process(int32_t event, void* data, int32_t len, uintptr_t) {
  if (event != KZR_USIM_AL_EVENT_CARD_STATUS) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Info, unknown usim msg event: %d.", event);
    return;
  }
  const ind_data ind = {MODULE_USIM, KZR_USIM_CARD_STATUS_IND, data, static_cast<uint32_t>(len)};
  kzr_oem_ind(&ind);
}

int kzr_usim_msg_handle(ind_data* ind, kzr_usim_module_data* ctx) {
  if (ind->len < sizeof(card_info)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, card status of %u bytes.", ind->len);
    return -1;
  }
  card_info reported;
  memcpy(&reported, ind->data, sizeof reported);
  if (reported.card_state != kReread) g_rereads = 0;
  // No PIN is entered on what a card that could not be read said before.
  if (kzr_usim_card_data_init(ctx) != 0) return -1;
  if (reported.card_state == 2 || reported.card_state == kReread) kzr_usim_pinlock_process(ctx);
  return 0;
}

int kzr_usim_diag_process(const uint8_t* req, uint8_t* resp, uint8_t* resp_len) {
  if (!req || !resp || !resp_len) return -1;
  *resp_len = 0;
  if (req[1] == 7) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Info, need add function of backup.");
    return 0;
  }
  if (req[1] != 0) return 0;
  // Answered from a query of its own: the card record belongs to the module's thread.
  card_info card = {};
  pinlock_info pin = {};
  int32_t code = 0;
  // A card that does not answer is not reported as absent.
  if (kzr_usim_al_get_card_info(&card, &pin, &code) != 0) return -1;
  static const struct {
    int32_t code;
    const char* text;
  } kTexts[] = {{0, "NO SIM"}, {1, "INVALID CARD"},      {2, "PIN"},      {3, "PUK"},
                {4, "READY"},  {16, "PIN PERM BLOCKED"}, {17, "SIM BUSY"}};
  const char* text = "NO SIM";
  for (const auto& t : kTexts) {
    if (t.code == code) text = t.text;
  }
  memset(resp, 0, 38);
  resp[0] = req[0];
  resp[1] = req[1];
  uint32_t n = static_cast<uint32_t>(strlen(text));
  for (int i = 0; i < 4; i++) resp[2 + i] = static_cast<uint8_t>(n >> (8 * i));
  memcpy(resp + 6, text, n + 1);
  *resp_len = static_cast<uint8_t>(n + 6);
  return 0;
}
