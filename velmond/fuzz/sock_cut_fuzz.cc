// The frame cutter on an arbitrary byte stream, fed in pieces whose sizes the input chooses.
#include <cstdlib>
#include <cstring>

#include "kzr_common/kzr_oem_web_frame.h"
#include "kzr_main/sock_srv.h"

namespace {

int check_frame(int32_t, const uint8_t* body, uint32_t len) {
  if (len > KZR_SOCK_FRAME_MAX - 8) abort();
  volatile uint8_t sink = len ? body[len - 1] : 0;  // the whole body lies inside the buffer
  (void)sink;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static uint8_t buf[KZR_SOCK_FRAME_MAX];
  uint32_t count = 0;
  size_t piece = data[0] % 64 + 1;
  for (size_t at = 1; at < size; at += piece) {
    size_t n = size - at < piece ? size - at : piece;
    if (n > KZR_SOCK_FRAME_MAX - count) return 0;  // the server closes a full connection
    memcpy(buf + count, data + at, n);
    count += static_cast<uint32_t>(n);
    if (kzr_sock_cut_frames(1, buf, &count, check_frame) != 0) return 0;
    if (count > KZR_SOCK_FRAME_MAX) abort();
  }
  return 0;
}
