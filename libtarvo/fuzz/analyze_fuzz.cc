// Any bytes as a server answer, in every analysis mode: no crash, no over-read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "priv/apppacket.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return freopen("/dev/null", "w", stdout) ? 0 : 0;  // the reader prints its failures
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool pipelined = data[0] & 1, first = data[0] & 2;
  // The analysis writes into the message and needs one zero byte after it.
  std::vector<tByte> msg(data + 1, data + size);
  msg.push_back(0);
  tFWXStatus status;
  tUInt32 location;
  delete AppPacket::analyze(msg.data(), static_cast<tUInt32>(size - 1), 2, &status, &location,
                            pipelined, first);
  return 0;
}
