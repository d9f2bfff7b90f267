// The form-style parser, fan-out, fan-in and formatter on arbitrary request texts.
#include "kzr_main/kzr_oem_tn_web.h"
#include "web_fuzz_setup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  web_fuzz_init();
  if (size > KZR_SOCK_FRAME_MAX) return 0;
  // Arbitrary input may be refused or answered: either is fine, the drain takes the answer.
  (void)kzr_oem_tn_web_data_parser(web_fuzz_item(E_TN_MSG_REQ, data, size));
  web_fuzz_drain();
  return 0;
}
