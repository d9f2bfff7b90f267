// The codec's two entries: dispatch by format under the codec lock.
#include "kzr_sms_codec.h"

#include <pthread.h>

namespace {

// One lock serialises every conversion; the inner coders keep no state between calls, but the
// callers rely on conversions never running at once.
pthread_mutex_t kzr_sms_codec_mutex = PTHREAD_MUTEX_INITIALIZER;

struct codec_lock {
  codec_lock() { pthread_mutex_lock(&kzr_sms_codec_mutex); }
  ~codec_lock() { pthread_mutex_unlock(&kzr_sms_codec_mutex); }
  codec_lock(const codec_lock&) = delete;
  codec_lock& operator=(const codec_lock&) = delete;
};

}  // namespace

int kzr_sms_codec_decode(const kzr_sms_tpdu_raw* raw, kzr_sms_tpdu_msg* msg) {
  if (raw == nullptr || msg == nullptr) return E_KZR_SMS_CODEC_NO_ARG;
  codec_lock lock;
  int rc;
  if (raw->format <= E_KZR_SMS_FMT_MWI) {
    rc = kzr_sms_codec_decode_cdma(raw, &msg->u.cdma);
  } else if (raw->format == E_KZR_SMS_FMT_GW_PP) {
    rc = kzr_sms_codec_decode_gw_pp(raw, &msg->u.gw_pp);
  } else if (raw->format == E_KZR_SMS_FMT_GW_CB) {
    rc = kzr_sms_codec_decode_cb_page(raw, &msg->u.gw_cb);
  } else {
    rc = E_KZR_SMS_CODEC_BAD_FORMAT;
  }
  msg->format = raw->format;
  return rc;
}

int kzr_sms_codec_encode(const kzr_sms_tpdu_msg* msg, kzr_sms_tpdu_raw* raw) {
  if (raw == nullptr || msg == nullptr) return E_KZR_SMS_CODEC_NO_ARG;
  codec_lock lock;
  int rc;
  if (msg->format <= E_KZR_SMS_FMT_MWI) {
    rc = kzr_sms_codec_encode_bearer_data(&msg->u.cdma, raw);
  } else if (msg->format == E_KZR_SMS_FMT_GW_PP) {
    rc = kzr_sms_codec_encode_gw_pp(&msg->u.gw_pp, raw);
  } else if (msg->format == E_KZR_SMS_FMT_GW_CB) {
    rc = kzr_sms_codec_encode_cb_page(&msg->u.gw_cb, raw);
  } else {
    rc = E_KZR_SMS_CODEC_BAD_FORMAT;
  }
  raw->format = msg->format;
  return rc;
}
