// How the frame writers hand a frame to the socket server.
#pragma once

#include <cstdint>

struct thread_info;

// The socket server's writer: it takes the frame and writes it to its client at once when the
// client's socket has room and nothing of the client waits before it; what the socket does not take
// waits for the transmit thread. Used while `owner` is MODULE_SOCK's registered thread info;
// otherwise frames go through the registered module's queue.
typedef void (*kzr_sock_frame_writer)(int32_t client, uint8_t* frame, uint32_t len);
void kzr_sock_set_frame_writer(const thread_info* owner, kzr_sock_frame_writer writer);
