// The socket module: the local web socket's listener, the receive thread that cuts each client's
// stream into request frames for the main module, and the transmit thread that writes the frames
// the writers queue on MODULE_SOCK.
//
// A client is named by a handle rather than its descriptor: a handle is never reused while the
// daemon runs, so a frame for a client that has gone can never reach a later client that got the
// same descriptor number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kzr_common/kzr_oem_web_frame.h"

constexpr const char* KZR_WEB_SOCK_PATH = KZR_WEB_SOCK_PATH_TEXT;
constexpr uint32_t KZR_SOCK_IND_SLOTS = 32;

[[nodiscard]] int kzr_sock_init();
// Opens the listener at the device path and starts both threads. 0, or -1.
[[nodiscard]] int start_sock_server(const char* path, void* unused);
// A listening AF_UNIX stream socket at the host path, mode 0660. 0 with *fd set, or -1 and -1.
[[nodiscard]] int server_open_listeners(const char* path, int32_t* fd);

// Wraps one frame (from the header on) as a request item for the main module, with the modules
// whose budget shares it holds (kzr_web_frame_modules). 0 or -1.
[[nodiscard]] int kzr_sock_send_cmd(int32_t client, const uint8_t* data, uint32_t len,
                                    uint32_t modules = 0);

// Cuts the complete frames at the start of buf (count bytes held) and hands at most max_frames of
// them to deliver; what remains is moved to the front. -1 when the stream can never yield another
// frame (a length that cannot be a frame): the connection is then closed.
typedef int (*kzr_sock_deliver_func)(int32_t client, const uint8_t* body, uint32_t len);
[[nodiscard]] int kzr_sock_cut_frames(int32_t client, uint8_t* buf, uint32_t* count,
                                      kzr_sock_deliver_func deliver,
                                      uint32_t max_frames = UINT32_MAX);

// Requests in flight (handed on and not yet done) across all clients. Past it no client's frames
// are handed on until answers go out; then the client whose last frame went on longest ago goes
// next, so a client that floods gets no more turns than one that asks once, a client that asks
// only now and then is served next, and what waits in the modules' queues stays within this bound.
// A client whose whole frame waits for its turn is not read: its socket buffer pushes back.
constexpr int32_t KZR_SOCK_MAX_IN_FLIGHT = 16;
// The share of the budget one client may hold, so that a client whose requests take long (a
// network scan) leaves the rest to the others. A request holds its share until its answer is all
// out, so the answers held for a client are those of at most this many requests.
constexpr int32_t KZR_SOCK_CLIENT_IN_FLIGHT = 4;
// The share of the budget the requests to one module may hold, however many clients ask: a module
// that serves its queue slowly (the card's folder lists, one at a time) leaves the rest of the
// budget to requests for the others, which are handed on before the frames waiting for it.
constexpr int32_t KZR_SOCK_MODULE_IN_FLIGHT = KZR_SOCK_MAX_IN_FLIGHT / 2;
// Clients served at once. When all slots are taken, a newcomer makes room at once by closing a
// client with no request in flight and no answer going out: a staller first (it never sent a whole
// frame, or sits on part of one), then one whose frames wait for their turn, then one that asked
// before and now only waits; the longest-quiet of its kind. Newcomers wait in the listener's
// backlog, which holds more than the table, rather than being refused.
constexpr int KZR_SOCK_MAX_CLIENTS = 64;
// The floor below which a client is too slow a reader: while answers wait for it, each window of
// KZR_SOCK_TAKE_WINDOW_MS must see at least KZR_SOCK_TAKE_FLOOR of their bytes taken (32 KiB/s),
// or it is dropped, however it spreads what it takes. The web server reads the local socket as it
// passes the answer on, and the slowest Wi-Fi or Ethernet link it passes it to is far faster.
constexpr int64_t KZR_SOCK_TAKE_WINDOW_MS = 10000;
constexpr size_t KZR_SOCK_TAKE_FLOOR = 320 * 1024;
// Answer bytes held for all clients together: past it a client's new request waits until clients
// have taken theirs, so what is held stays within it and the answers of the requests then in work.
// The bytes past it are the slow readers' own: a client with nothing in work and nothing going out
// still has its request handed on past the bound, unless a module it asks holds half the bound in
// answers going out (the module the slow readers asked), and at most
// KZR_SOCK_PAST_HELD_CLIENTS such clients at once, each counted until it is idle again.
constexpr size_t KZR_SOCK_MAX_HELD = 8 * 1024 * 1024;
constexpr size_t KZR_SOCK_MODULE_HELD = KZR_SOCK_MAX_HELD / 2;
constexpr int32_t KZR_SOCK_PAST_HELD_CLIENTS = 4;
// A request of the client's begins, or is done (answered and its record freed): it leaves the
// shared budget then, and the client's share once what was handed over for it is all out. Nothing
// for a client that has gone, but the shares of the modules it goes to (a bit per module id),
// which it holds until it is done whoever asked.
void kzr_sock_req_hold(int32_t client, uint32_t modules = 0);
void kzr_sock_req_release(int32_t client, uint32_t modules = 0);

// Handles of the connected clients in order of acceptance: the first 32, or all of them. 0 when at
// least one was written, -1 when no client is connected.
[[nodiscard]] int kzr_sock_get_client_fd_list(int32_t out[KZR_SOCK_IND_SLOTS]);
[[nodiscard]] int kzr_sock_get_all_clients(std::vector<int32_t>* out);
// Queues the same indication frame for every connected client. 0, or -1 with no client.
[[nodiscard]] int ind_msg_to_clients(uint32_t ind_num, const void* data, uint32_t len);
