#include "kzr_main/sock_srv.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

#include "kzr_common/kzr_oem_framework.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_thread.h"
#include "kzr_common/kzr_oem_web_frame.h"
#include "kzr_common/kzr_oem_web_writer.h"
#include "kzr_main/kzr_main_frame.h"
#include "kzr_main/kzr_oem_modules.h"
#include "kzr_main/kzr_oem_web_route.h"
#include "kzr_result.h"
#include "kzr_root.h"
#include "kzr_time.h"

namespace {

// Bytes kept behind a frame in a request item, so the text is terminated and every header word is
// readable even in a frame shorter than its head.
constexpr uint32_t kReqPad = 128;
// Newcomers wait here while the table is full and each in turn makes room, so the queue holds more
// than the table: a crowd of stallers never turns an honest client away.
constexpr int kBacklog = 2 * KZR_SOCK_MAX_CLIENTS;
// The receive thread parses each request as the main thread did, whose stack was the process's:
// room for the parsers' work beside its own.
constexpr uint32_t kRxStack = 4 * KZR_THREAD_STACK_SIZE;
// Descriptors left to the rest of the daemon (files, shell commands) whatever the clients take.
constexpr int kSpareFds = 16;
// Answer bytes held for all clients together. No thread that made an answer waits for a client:
// its frames are handed over at once, and past this a client's new request waits until clients
// have taken enough, so what is held stays within it and the answers of the requests then in
// work. Nobody is dropped for it: a client is dropped only below the floor.
constexpr size_t kMaxHeld = KZR_SOCK_MAX_HELD;
// Freed frames stay with the allocator: once that much was held and all of it is out, the free
// memory goes back to the system.
constexpr size_t kTrimHeld = 512 * 1024;

// A frame the client has not taken yet: the whole frame, how much of it went out, and the requests
// whose answers it ends: their share of the client's requests is held until it is out, and their
// answers' bytes count against the modules that made them.
struct out_frame {
  uint8_t* data;
  uint32_t len;
  uint32_t sent;
  int32_t shares;
  uint32_t modules = 0;
  size_t module_bytes = 0;
};

struct fd_list_node {
  int32_t fd = -1;
  int32_t handle = 0;
  uint8_t buf[KZR_SOCK_FRAME_MAX];
  uint32_t count = 0;
  // Transmit side, under client_mutex: what the socket would not take yet, in order.
  std::deque<out_frame> unsent;
  size_t unsent_bytes = 0;
  bool flush_queued = false;  // the receive thread has asked the transmit thread to go on
  // The window its taking is measured over while answers wait: when it began, bytes taken since.
  int64_t window_at = 0;
  size_t window_taken = 0;
  bool dropped = false;  // shut down by the transmit side; the receive side closes it
  // Requests handed on and not yet done; changed under client_mutex, read by the receive thread.
  std::atomic<int32_t> in_flight{0};
  // Requests done whose answers are not all out yet (their frames' shares); the same.
  std::atomic<int32_t> answering{0};
  // A whole frame waits in buf for its turn, and the modules it goes to. Receive thread.
  std::atomic<bool> held{false};
  uint32_t held_modules = 0;
  // Its latest frame went on while nothing else of it was in flight or waiting.
  std::atomic<bool> quiet{false};
  // Monotonic ms of its last whole frame (or of its arrival), and whether it ever sent one: the
  // receive thread's own.
  int64_t active_at = 0;
  bool asked = false;
  // When its last frame went on, as a count of turns (0: never). Receive thread.
  uint64_t last_turn = 0;
  // A request of it went on past the bound; it counts until the client is idle. Under client_mutex.
  bool past_held = false;
  // The modules of its requests done whose answers have not come yet. Under client_mutex.
  uint32_t landing_modules = 0;
  fd_list_node* next = nullptr;
};

struct kzr_sock_server {
  std::atomic<int32_t> sock_listener_fd{-1};
  char host_path[sizeof(sockaddr_un::sun_path)] = {};
  // Changed only by the receive thread, under client_mutex; read by it without the lock.
  fd_list_node* clients = nullptr;
  int client_count = 0;
  std::mutex client_mutex;
  // Requests in flight across all clients; changed under client_mutex.
  std::atomic<int32_t> in_flight{0};
  // Of those, the ones going to each module, a gone client's included until they are done; under
  // client_mutex.
  int32_t module_in_flight[KZR_MODULE_SLOTS] = {};
  // The modules of the frame being handed on. Receive thread.
  uint32_t handing_modules = 0;
  // Frames handed on so far, which orders the clients' turns. Receive thread.
  uint64_t turns = 0;
  int32_t next_handle = 1;
  // Wakes the receive thread when a client has frames waiting for room.
  int wake_fd = -1;
  // Kept open so that a client can still be accepted, and refused, when descriptors run out.
  int spare_fd = -1;
  // Unsent bytes of every client and their most since memory was last given back; under
  // client_mutex.
  size_t held = 0;
  size_t held_most = 0;
  // Bytes of the answers going out, whole, by the modules that made them, and the clients handed on
  // past the bound; under client_mutex.
  size_t module_held[KZR_MODULE_SLOTS] = {};
  int32_t past_held = 0;
};

// Never destroyed: the server's threads may still run while the process exits.
kzr_sock_server& server = *new kzr_sock_server;
kzr_q sock_queue;
kzr_thread_signal sock_sig;
thread_info kzr_sock_tx_thread_info = {MODULE_SOCK, &sock_sig, &sock_queue};

[[nodiscard]] int open_with_retry(const char* path) {
  int32_t fd = -1;
  for (int tries = 1; server_open_listeners(path, &fd) != 0; tries++) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "open_listeners: failed, retry again, retry count: %d\n", tries);
    kzr_time_sleep_ms(1000);
  }
  return fd;
}

void wake_receiver() {
  uint64_t one = 1;
  ssize_t rc = write(server.wake_fd, &one, sizeof one);
  (void)rc;  // a counter already raised wakes it just as well
}

// A client's requests that hold its share: those in work and those whose answers still go out, so
// what is held for one client is the answers of at most its share of requests.
[[nodiscard]] int32_t client_share(const fd_list_node* c) {
  return c->in_flight.load() + c->answering.load();
}

// Nothing of the client in work or going out. Under client_mutex.
[[nodiscard]] bool client_idle(const fd_list_node* c) {
  return client_share(c) == 0 && c->unsent.empty();
}

// A client handed on past the bound counts until it is idle again, or gone; a client whose frame
// waits past the bound may go on once it is idle. Under client_mutex.
void client_idle_check(fd_list_node* c, bool gone) {
  if (!gone && !client_idle(c)) return;
  if (c->past_held) {
    c->past_held = false;
    if (server.past_held-- == KZR_SOCK_PAST_HELD_CLIENTS) wake_receiver();
  }
  if (!gone && c->held && server.held >= kMaxHeld) wake_receiver();
}

// A header word of an answer frame; 0 for a frame too short to hold one (a pushed indication's).
KZR_VALUE uint32_t frame_word(const out_frame& f, size_t offset) {
  uint32_t word = 0;
  if (f.len >= KZR_SOCK_HEAD_LEN) memcpy(&word, f.data + 8 + offset, sizeof word);
  return word;
}

// Counts the answers a frame ends into (step 1) or out of (step -1) their modules' bytes going
// out, under client_mutex; a frame waiting for a module that came under its share may go on.
void module_held_count(const out_frame& f, int step) {
  for (int id = 0; id < KZR_MODULE_SLOTS; id++) {
    if (!(f.modules >> id & 1u)) continue;
    size_t& held = server.module_held[id];
    const bool was_full = held >= KZR_SOCK_MODULE_HELD;
    held = step > 0 ? held + f.module_bytes : held - f.module_bytes;
    if (was_full && held < KZR_SOCK_MODULE_HELD) wake_receiver();
  }
}

// Bytes that left the clients' queues, sent or freed with their frames: once nothing is held
// after much was, the freed frames' memory goes back to the system. Under client_mutex.
void held_less(size_t bytes) {
  // New work held back for the bound goes on once it fits again.
  if (server.held >= kMaxHeld && server.held - bytes < kMaxHeld) wake_receiver();
  server.held -= bytes;
  if (server.held == 0 && server.held_most >= kTrimHeld) {
    server.held_most = 0;
    (void)malloc_trim(0);  // whether there was anything to give back changes nothing
  }
}

// Frees the frames a client never took. Under client_mutex.
void unsent_free(fd_list_node* c) {
  for (out_frame& f : c->unsent) {
    module_held_count(f, -1);
    free(f.data);
  }
  c->unsent.clear();
  c->answering = 0;
  held_less(c->unsent_bytes);
  c->unsent_bytes = 0;
}

void client_close(fd_list_node* node) {
  {
    std::lock_guard<std::mutex> lock(server.client_mutex);
    for (fd_list_node** p = &server.clients; *p; p = &(*p)->next) {
      if (*p == node) {
        *p = node->next;
        server.client_count--;
        // Its requests still running free their share now; their ends find no client.
        server.in_flight -= node->in_flight.load();
        break;
      }
    }
    unsent_free(node);
    client_idle_check(node, true);
  }
  close(node->fd);
  delete node;
}

// Takes a pending connection only to close it: it is told at once rather than left waiting.
void refuse_client(int lfd, const char* why) {
  int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) close(fd);
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "init_new_client: refused a new client: %s\n", why);
}

// The descriptor limit now: it may be lowered while the daemon runs.
[[nodiscard]] int fd_limit() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return INT32_MAX;
  return static_cast<int>(std::min<rlim_t>(rl.rlim_cur, INT32_MAX));
}

int64_t mono_ms(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

int64_t now_ms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return mono_ms(t);
}

// Which clients make room for a newcomer first, lowest first: one that never sent a whole frame or
// sits on part of one (it stalls), then one whose whole frame waits for its turn (it asks past
// its share), then one that asked and now only waits (for pushes, say). A client with a request
// in flight or answers still going out is never closed: its answer would be lost with the work
// done for it; one that takes them below the floor is dropped by the floor instead.
[[nodiscard]] int room_rank(const fd_list_node* c) {
  if (!c->asked || (c->count > 0 && !c->held)) return 0;
  return c->held ? 1 : 2;
}

// Whether a should go before b. Within a rank the longest-quiet goes first; among clients waiting
// for a turn, the one whose turn comes last (it was served most recently).
[[nodiscard]] bool room_before(const fd_list_node* a, const fd_list_node* b) {
  int ra = room_rank(a), rb = room_rank(b);
  if (ra != rb) return ra < rb;
  if (ra == 1) return a->last_turn > b->last_turn;
  return a->active_at < b->active_at;
}

// The client a newcomer closes when every slot is taken; NULL when each has a request in flight
// or answers going out.
fd_list_node* room_client() {
  std::lock_guard<std::mutex> lock(server.client_mutex);
  fd_list_node* best = nullptr;
  for (fd_list_node* c = server.clients; c; c = c->next) {
    if (c->in_flight.load() != 0 || !c->unsent.empty()) continue;
    if (!best || room_before(c, best)) best = c;
  }
  return best;
}

// Whether a newcomer can be taken now: a free slot, or a client to make room.
[[nodiscard]] bool accept_room() {
  return server.client_count < KZR_SOCK_MAX_CLIENTS || room_client();
}

[[nodiscard]] int sock_server_accept() {
  int32_t lfd = server.sock_listener_fd.load();
  if (lfd == -1) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "init_new_client: unable to accept on invalid listener socket");
    return -1;
  }
  if (server.client_count >= KZR_SOCK_MAX_CLIENTS) {
    fd_list_node* gone = room_client();
    if (!gone) return 0;  // the newcomer waits in the backlog
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "web client %d closed to make room: every slot is taken\n",
                gone->handle);
    client_close(gone);
  }
  int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    int e = errno;
    // A peer that left before it was taken costs nothing; the listener is fine.
    if (e == ECONNABORTED || e == EINTR || e == EAGAIN) return 0;
    if (e == EMFILE || e == ENFILE) {
      // The spare descriptor makes room to take the connection and close it; otherwise it
      // would stay pending and keep the listener readable for ever.
      if (server.spare_fd >= 0) close(server.spare_fd);
      refuse_client(lfd, "no descriptor left");
      server.spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      return 0;
    }
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                "init_new_client: unable to accept on listener socket, rc=%d, errno=[%d:%s]\n", fd,
                e, strerror(e));
    return -1;
  }
  if (fd >= fd_limit() - kSpareFds) {
    close(fd);
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "init_new_client: refused a new client: %s\n",
                "descriptors kept for the daemon");
    return 0;
  }
  auto* node = new (std::nothrow) fd_list_node();
  if (!node) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "KZR_MALLOC new_fd_list_node failed!");
    close(fd);
    return -1;
  }
  node->fd = fd;
  node->active_at = now_ms();
  {
    std::lock_guard<std::mutex> lock(server.client_mutex);
    node->handle = server.next_handle;
    server.next_handle = server.next_handle == INT32_MAX ? 1 : server.next_handle + 1;
    fd_list_node** p = &server.clients;
    while (*p) p = &(*p)->next;
    *p = node;
    server.client_count++;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW,
              "init_new_client: added new client, fd=%d, handle=%d, listener fd=%d\n", fd,
              node->handle, lfd);
  return 0;
}

fd_list_node* client_find(int32_t handle) {
  for (fd_list_node* c = server.clients; c; c = c->next) {
    if (c->handle == handle) return c;
  }
  return nullptr;
}

// Hands one frame on as a request the client has in flight.
[[nodiscard]] int deliver_counted(int32_t client, const uint8_t* body, uint32_t len) {
  const uint32_t modules = server.handing_modules;
  kzr_sock_req_hold(client, modules);
  if (kzr_sock_send_cmd(client, body, len, modules) == 0) return 0;
  kzr_sock_req_release(client, modules);
  return -1;
}

// The length of the whole frame the buffer starts with (what a cut left for later), or 0.
uint32_t held_frame_len(const fd_list_node* node) {
  if (node->count < KZR_SOCK_HEAD_LEN) return 0;
  uint32_t magic, len;
  memcpy(&magic, node->buf, sizeof magic);
  memcpy(&len, node->buf + 4, sizeof len);
  return magic == KZR_SOCK_MAGIC && len <= node->count ? len : 0;
}

[[nodiscard]] bool holds_frame(const fd_list_node* node) { return held_frame_len(node) != 0; }

// A client that asks one request at a time: nothing of it in flight, and the frame waiting its turn
// is all it sent, in the buffer and on the socket behind it. A client that keeps sending has more
// behind it, even one whose first frame happened to be read alone (a flood's first frames are).
[[nodiscard]] bool asks_quietly(const fd_list_node* c) {
  if (!c->held || c->in_flight.load() != 0 || held_frame_len(c) != c->count) return false;
  int unread = 0;
  return ioctl(c->fd, FIONREAD, &unread) == 0 && unread == 0;
}

// Hands on at most max of the client's buffered frames (0 only checks what it holds); a stream
// that can yield no further frame closes the client.
void client_cut(fd_list_node* node, uint32_t max) {
  uint32_t before = node->count;
  bool held_before = node->held;
  if (kzr_sock_cut_frames(node->handle, node->buf, &node->count, deliver_counted, max) != 0) {
    client_close(node);
    return;
  }
  const bool held = holds_frame(node);
  const bool fresh = node->count != before || (held && !held_before);
  // Looked up once per waiting frame, outside the lock the module threads take.
  if (held && fresh)
    node->held_modules = kzr_web_frame_modules(node->buf + 8, held_frame_len(node) - 8);
  std::lock_guard<std::mutex> lock(server.client_mutex);
  node->held = held;
  if (fresh) {
    node->active_at = now_ms();
    node->asked = true;
  }
}

// Whether the answers held leave room for the client's waiting frame: under the bound, or past it
// when the bytes past it are others' (KZR_SOCK_MAX_HELD). Under client_mutex.
[[nodiscard]] bool held_room(const fd_list_node* c) {
  if (server.held < kMaxHeld) return true;
  if (!client_idle(c) || server.past_held >= KZR_SOCK_PAST_HELD_CLIENTS) return false;
  for (int id = 0; id < KZR_MODULE_SLOTS; id++) {
    if ((c->held_modules >> id & 1u) && server.module_held[id] >= KZR_SOCK_MODULE_HELD)
      return false;
  }
  return true;
}

// Whether each module of a frame has room in its share of the budget. Under client_mutex.
[[nodiscard]] bool modules_room(uint32_t modules) {
  for (int id = 0; id < KZR_MODULE_SLOTS; id++) {
    if ((modules >> id & 1u) && server.module_in_flight[id] >= KZR_SOCK_MODULE_IN_FLIGHT)
      return false;
  }
  return true;
}

// Counts a request into (step 1) or out of (step -1) each of its modules' shares, under
// client_mutex. Whether one of those shares was full before: a frame may wait for it.
[[nodiscard]] bool modules_count(uint32_t modules, int32_t step) {
  bool was_full = false;
  for (int id = 0; id < KZR_MODULE_SLOTS; id++) {
    if (!(modules >> id & 1u)) continue;
    was_full = was_full || server.module_in_flight[id] >= KZR_SOCK_MODULE_IN_FLIGHT;
    server.module_in_flight[id] += step;
  }
  return was_full;
}

// Hands on waiting frames while the shared budget has room, one at a time: first those of clients
// asking one at a time, then each from the client whose last frame went on longest ago. Clients
// that keep sending take turns, and one that asks now and then goes first. A frame whose module
// holds its whole share, or that finds no room in the answers held, waits, and one that has room
// goes before it.
void admit_frames() {
  while (server.in_flight.load() < KZR_SOCK_MAX_IN_FLIGHT) {
    fd_list_node* turn = nullptr;
    bool turn_quiet = false;
    for (fd_list_node* c = server.clients; c; c = c->next) {
      if (!c->held || client_share(c) >= KZR_SOCK_CLIENT_IN_FLIGHT) continue;
      {
        std::lock_guard<std::mutex> lock(server.client_mutex);
        if (!modules_room(c->held_modules) || !held_room(c)) continue;
      }
      // One that cannot go before the chosen quiet client either way costs no look at its socket.
      if (turn && turn_quiet && c->last_turn >= turn->last_turn) continue;
      bool quiet = asks_quietly(c);
      if (!turn || (quiet && !turn_quiet) ||
          (quiet == turn_quiet && c->last_turn < turn->last_turn)) {
        turn = c;
        turn_quiet = quiet;
      }
    }
    if (!turn) return;
    {
      // Counted before the frame goes on: its answer may come and go out at once.
      std::lock_guard<std::mutex> lock(server.client_mutex);
      if (server.held >= kMaxHeld && !turn->past_held) {
        turn->past_held = true;
        server.past_held++;
      }
    }
    turn->last_turn = ++server.turns;
    turn->quiet = turn_quiet;  // before the frame goes on: its steps ask
    server.handing_modules = turn->held_modules;
    client_cut(turn, 1);
  }
}

// Reads once from a readable client and cuts what it holds. A full buffer that still holds no
// frame reads into no room, which counts as the peer closing.
void client_read(fd_list_node* node) {
  ssize_t n = read(node->fd, node->buf + node->count, KZR_SOCK_FRAME_MAX - node->count);
  if (n <= 0) {
    int e = n < 0 ? errno : 0;
    if (n < 0 && (e == EINTR || e == EAGAIN)) return;
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "server_recv_msg: RX on fd=%d returned error=%d errno[%d:%s]\n",
                node->fd, static_cast<int>(n), e, strerror(e));
    client_close(node);
    return;
  }
  node->count += static_cast<uint32_t>(n);
  client_cut(node, 0);  // its frames go on in turn (admit_frames)
}

// Asks the transmit thread to go on with a client's unsent frames, now that its socket has room.
void queue_flush(fd_list_node* node) {
  auto* q = static_cast<sock_cmd_q*>(calloc(1, sizeof(sock_cmd_q)));
  if (!q) return;  // the client is polled for room again on the next pass
  q->fd = node->handle;
  node->flush_queued = true;
  q_put(&sock_queue, &q->link);
  kzr_thread_signal_raise(&sock_sig, E_KZR_THREAD_SIG_CMD_Q);
}

void client_drop(fd_list_node* c, const char* why);

// Drops each client that took less than the floor of its answers over a whole window in which
// they waited, however it spread what it took. Returns the ms until the next window of the others
// ends, -1 when none has answers waiting.
KZR_VALUE int drop_slow() {
  std::lock_guard<std::mutex> lock(server.client_mutex);
  const int64_t now = now_ms();
  int64_t wait = -1;
  for (fd_list_node* c = server.clients; c; c = c->next) {
    if (c->dropped || c->unsent.empty()) continue;
    if (now - c->window_at >= KZR_SOCK_TAKE_WINDOW_MS) {
      if (c->window_taken < KZR_SOCK_TAKE_FLOOR) {
        char why[96];
        if (c->window_taken == 0)
          snprintf(why, sizeof why, "it took nothing of its answers for %lld ms",
                   static_cast<long long>(KZR_SOCK_TAKE_WINDOW_MS));
        else
          snprintf(why, sizeof why, "it took %zu bytes of its answers in %lld ms, below the floor",
                   c->window_taken, static_cast<long long>(KZR_SOCK_TAKE_WINDOW_MS));
        client_drop(c, why);
        continue;
      }
      c->window_at = now;
      c->window_taken = 0;
    }
    const int64_t left = c->window_at + KZR_SOCK_TAKE_WINDOW_MS - now;
    if (wait < 0 || left < wait) wait = left;
  }
  return static_cast<int>(wait);
}

// One receive pass: waits for the listener, the wake-up and every client (for room too when it
// has unsent frames), then serves each that is ready. -1 when the listener must be reopened.
[[nodiscard]] int server_recv_msg() {
  // Kept between passes so that a pass allocates nothing; the thread's own, so they are never torn
  // down under it at exit, as a global would be.
  static thread_local std::vector<pollfd> fds;
  static thread_local std::vector<fd_list_node*> nodes;
  fds.clear();
  nodes.clear();
  admit_frames();
  const int stall_wait = drop_slow();
  // With every slot taken by clients with requests in flight, newcomers are left in the backlog
  // until one of them is done (kzr_sock_req_release wakes this thread).
  bool room = accept_room();
  fds.push_back({room ? server.sock_listener_fd.load() : -1, POLLIN, 0});
  fds.push_back({server.wake_fd, POLLIN, 0});
  {
    std::lock_guard<std::mutex> lock(server.client_mutex);
    for (fd_list_node* c = server.clients; c; c = c->next) {
      bool waits = !c->unsent.empty() && !c->flush_queued;
      // A client whose frame waits for its turn is not read: its socket buffer pushes back.
      short in = c->held ? 0 : POLLIN;
      fds.push_back({c->fd, static_cast<short>(in | (waits ? POLLOUT : 0)), 0});
      nodes.push_back(c);
    }
  }
  int rc = poll(fds.data(), fds.size(), stall_wait);
  if (rc < 0) {
    int e = errno;
    if (e == EINTR) return 0;
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "server_recv_msg: poll returns err %d, continuing\n", rc);
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "poll err: errno=[%d:%s]\n", e, strerror(e));
    return -1;
  }
  if (fds[1].revents) {
    uint64_t n;
    while (read(server.wake_fd, &n, sizeof n) > 0) {
    }
  }
  for (size_t i = 0; i < nodes.size(); i++) {
    short ev = fds[i + 2].revents;
    if (ev & POLLOUT) {
      std::lock_guard<std::mutex> lock(server.client_mutex);
      queue_flush(nodes[i]);
    }
    if (!(fds[i + 2].events & POLLIN) && (ev & (POLLHUP | POLLERR))) {
      client_close(nodes[i]);  // gone while held back: what it sent is dropped
    } else if (ev & ~POLLOUT) {
      client_read(nodes[i]);  // hang-ups read as 0 and close
    }
  }
  if (fds[0].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) {
    if (sock_server_accept() != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "sock_server_accept return error");
      return -1;
    }
  }
  return 0;
}

void* kzr_sock_server_rx_thread(void* arg) {
  const char* path = static_cast<const char*>(arg);
  for (;;) {
    if (server_recv_msg() == 0) continue;
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "server_recv_msg, returned error, restart server now");
    close(server.sock_listener_fd.exchange(-1));
    int fd = open_with_retry(path);
    server.sock_listener_fd.store(fd);
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "open_listeners successfully, listener fd: %d\n", fd);
  }
  return nullptr;
}

// Drops a client that cannot take its answers: its frames are freed at once and its socket shut
// down, which the receive thread sees as a hang-up and closes.
void client_drop(fd_list_node* c, const char* why) {
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "web client %d dropped: %s\n", c->handle, why);
  unsent_free(c);
  c->dropped = true;
  shutdown(c->fd, SHUT_RDWR);
}

// A frame the client took whole: the shares of the requests it ended come free. The receive thread
// goes on with the client's frame that waited for its share, or takes a newcomer to a full table
// that this client can now make room for.
void frame_taken(fd_list_node* c, const out_frame& f) {
  const int32_t share = client_share(c);
  c->answering -= f.shares;
  const bool own_room = f.shares && share >= KZR_SOCK_CLIENT_IN_FLIGHT && c->held;
  const bool idle = c->unsent.size() == 1 && c->in_flight.load() == 0 &&
                    server.client_count >= KZR_SOCK_MAX_CLIENTS;
  if (own_room || idle) wake_receiver();
}

// Writes what the client's socket takes without waiting, in order, counting the bytes taken into
// *taken. -1 when the client failed.
[[nodiscard]] int send_frames(fd_list_node* c, size_t* taken) {
  while (!c->unsent.empty()) {
    out_frame& f = c->unsent.front();
    ssize_t n = send(c->fd, f.data + f.sent, f.len - f.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;  // the rest when it has room
    if (n <= 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "send_async_msg_to_client failed:%d\n", errno);
      return -1;
    }
    f.sent += static_cast<uint32_t>(n);
    c->unsent_bytes -= static_cast<size_t>(n);
    *taken += static_cast<size_t>(n);
    c->window_taken += static_cast<size_t>(n);
    if (f.sent < f.len) continue;
    frame_taken(c, f);
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "send_async_msg_to_client success:%u\n", f.len);
    module_held_count(f, -1);
    free(f.data);
    c->unsent.pop_front();
    client_idle_check(c, false);
  }
  return 0;
}

// send_frames under client_mutex, so the receive thread cannot close the descriptor meanwhile, with
// what the client took counted off the bytes held. -1 when the client failed.
[[nodiscard]] int server_send_msg(fd_list_node* c) {
  size_t taken = 0;
  int rc = send_frames(c, &taken);
  held_less(taken);
  return rc;
}

// Writes what the client's socket takes of its unsent frames; a client that failed is dropped, and
// one whose socket is full is polled for room (watched: the receive thread already polls it).
// Called under client_mutex, which it may release.
void client_flush(fd_list_node* c, bool watched, std::unique_lock<std::mutex>* lock) {
  if (!c || c->dropped) return;
  if (server_send_msg(c) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "server_send_msg return failed");
    client_drop(c, "send failed");
  } else if (!c->unsent.empty() && !watched) {
    lock->unlock();
    wake_receiver();  // poll the client for room
  }
}

// The client a frame is for, under client_mutex; NULL (the frame freed) when it has gone.
fd_list_node* frame_client(int32_t client, uint8_t* frame) {
  int32_t lfd = server.sock_listener_fd.load();
  fd_list_node* c = lfd == -1 ? nullptr : client_find(client);
  if (c && !c->dropped) return c;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
              "fd is abnoraml, not send response, fd: %d, sock_listener_fd: %d\n", client, lfd);
  free(frame);
  return nullptr;
}

// The frame writer: the thread that made an answer hands it over and goes on, never waiting for
// any client. The frame goes out at once when the client's socket takes it and nothing of the
// client waits before it; otherwise it waits in order, for the transmit thread.
void write_frame(int32_t client, uint8_t* frame, uint32_t len) {
  std::unique_lock<std::mutex> lock(server.client_mutex);
  fd_list_node* c = frame_client(client, frame);
  if (!c) return;
  bool watched = !c->unsent.empty() && !c->flush_queued;
  if (c->unsent.empty()) {  // its wait for the client begins
    c->window_at = now_ms();
    c->window_taken = 0;
  }
  c->unsent.push_back({frame, len, 0, 0});
  c->unsent_bytes += len;
  out_frame& f = c->unsent.back();
  if (c->landing_modules && (frame_word(f, offsetof(kzr_sock_hdr, frame_flags)) >> 8 & 0xff) == 1) {
    // The whole answer counts against its modules until its last frame is out.
    f.modules = c->landing_modules;
    f.module_bytes =
        std::min<size_t>(frame_word(f, offsetof(kzr_sock_hdr, total_len)), c->unsent_bytes);
    c->landing_modules = 0;
    module_held_count(f, 1);
  }
  if (server.held < kMaxHeld && server.held + len >= kMaxHeld)
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "web answers held past their bound: %zu bytes\n",
                server.held + len);
  server.held += len;
  server.held_most = std::max(server.held_most, server.held);
  client_flush(c, watched, &lock);
}

// The transmit thread: a frame queued for a client, or the receive thread's word that a client
// has room again.
[[nodiscard]] int kzr_sock_tx_dispatch(cmd_q_data* item) {
  auto* node = reinterpret_cast<sock_cmd_q*>(item);  // this queue carries only frames
  if (node->data_buf) {
    write_frame(node->fd, node->data_buf, node->data_len);
  } else {
    std::unique_lock<std::mutex> lock(server.client_mutex);
    int32_t lfd = server.sock_listener_fd.load();
    fd_list_node* c = lfd == -1 ? nullptr : client_find(node->fd);
    if (c) c->flush_queued = false;
    client_flush(c, false, &lock);
  }
  free(node);
  return 0;
}

void* kzr_sock_server_tx_thread(void*) {
  kzr_thread_base* row = kzr_thread_base_module_get(MODULE_SOCK);
  if (!row) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "WARNNING!!! Invalid parameter!!!");
    return nullptr;
  }
  kzr_thread_pid_record(row->thread_name);
  kzr_oem_thread_loop(MODULE_SOCK, &sock_sig, &sock_queue, kzr_sock_tx_dispatch);
  return nullptr;
}

[[nodiscard]] int start_thread(void* (*body)(void*), void* arg,
                               uint32_t stack_size = KZR_THREAD_STACK_SIZE) {
  kzr_thread desc = {};
  desc.stack_size = stack_size;
  desc.start = body;
  desc.arg = arg;
  return kzr_thread_create(&desc);
}

}  // namespace

int server_open_listeners(const char* path, int32_t* out) {
  *out = -1;
  if (!path) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "open_listeners: no path");
    return -1;
  }
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  size_t len = strlen(path);
  if (len >= sizeof addr.sun_path) {  // a cut path would bind somewhere else
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "open_listeners: path too long: %s\n", path);
    return -1;
  }
  memcpy(addr.sun_path, path, len);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                "open_listeners: unable to open listener socket, rc=%d, errno=[%d:%s]\n", fd, errno,
                strerror(errno));
    return -1;
  }
  unlink(path);
  socklen_t alen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len + 1);
  int rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), alen);
  // Nobody can connect before listen, so tightening the mode here leaves no window.
  if (rc == 0) rc = chmod(path, 0660);
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                "open_listeners: unable to bind to listener socket, rc=%d, errno=[%d:%s]\n", rc,
                errno, strerror(errno));
    close(fd);
    return -1;
  }
  rc = listen(fd, kBacklog);
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                "open_listeners: unable to listen with listener socket, rc=%d, errno=[%d:%s]\n", rc,
                errno, strerror(errno));
    close(fd);
    return -1;
  }
  *out = fd;
  return 0;
}

int start_sock_server(const char* path, void*) {
  if (!path) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "start_sock_server: invalid parameters");
    return -1;
  }
  if (!*path) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "start_sock_server: invalid path");
    return -1;
  }
  if (kzr_root_path_buf(server.host_path, sizeof server.host_path, path) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "start_sock_server: path too long: %s\n", path);
    return -1;
  }
  server.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (server.wake_fd < 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "start_sock_server: no wake-up descriptor: %s\n",
                strerror(errno));
    return -1;
  }
  server.spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  server.sock_listener_fd.store(open_with_retry(server.host_path));
  if (start_thread(kzr_sock_server_rx_thread, server.host_path, kRxStack) != 0 ||
      start_thread(kzr_sock_server_tx_thread, nullptr) != 0) {
    close(server.sock_listener_fd.exchange(-1));
    return -1;
  }
  kzr_sock_set_frame_writer(&kzr_sock_tx_thread_info, write_frame);
  return 0;
}

int kzr_sock_init() {
  if (kzr_thread_judge_disable(MODULE_SOCK) == 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "MODULE_SOCK Thread isnot init!!!");
    return 0;
  }
  q_init(&sock_queue);
  kzr_thread_signal_init(&sock_sig);
  if (kzr_oem_register_thread_info(&kzr_sock_tx_thread_info) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_sock_init register thread info failed");
  // Without its socket no web request reaches the daemon: the start says it failed.
  if (start_sock_server(KZR_WEB_SOCK_PATH, nullptr) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "web socket %s not served\n", KZR_WEB_SOCK_PATH);
    return -1;
  }
  return 0;
}

int kzr_sock_send_cmd(int32_t client, const uint8_t* data, uint32_t len, uint32_t modules) {
  if (client == -1 || !data || !len || len > KZR_SOCK_FRAME_MAX) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Param invalid, fd: %d,  data_buf: 0x%08X, len: %u\n", client,
                data ? 1u : 0u, len);
    return -1;
  }
  cmd_q_data* item = kzr_malloc_cmd_q_data(E_KZR_CMD_REQ);
  if (!item) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_malloc_cmd_q_data return error, len: %u\n", len);
    return -1;
  }
  item->src_m_id = MODULE_SOCK;
  item->dest_m_id = MODULE_MAIN;
  auto* req = static_cast<cmd_data*>(item->data);
  req->req_buf = static_cast<uint8_t*>(calloc(1, len + sizeof(int32_t) + kReqPad));
  if (!req->req_buf) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Malloc cmd_data->req_buf failed, len: %u\n", len);
    kzr_free_cmd_q_data(item);
    return -1;
  }
  memcpy(req->req_buf, &client, sizeof client);
  memcpy(req->req_buf + sizeof client, data, len);
  req->req_buf_len = len + sizeof client;
  req->web_modules = modules;
  // The receive thread parses the frame and sends its steps itself: the frame is whole here, its
  // turn taken, and a hand-over to the main thread would cost a wake-up per request.
  if (kzr_main_serve_frame(item) != 0) kzr_oem_send_cmd(item);
  return 0;
}

int kzr_sock_cut_frames(int32_t client, uint8_t* buf, uint32_t* count,
                        kzr_sock_deliver_func deliver, uint32_t max_frames) {
  auto word = [buf](uint32_t at) {
    uint32_t w;
    memcpy(&w, buf + at, sizeof w);
    return w;
  };
  uint32_t c = *count;
  if (c <= KZR_SOCK_HEAD_LEN) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "msg not end 1");
    return 0;
  }
  uint32_t off = 0;
  for (;;) {
    uint32_t magic = word(off);
    if (magic != KZR_SOCK_MAGIC) {
      // Nothing more is taken from this stream; a full buffer closes it.
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "pack head error:%08x\n", magic);
      break;
    }
    uint32_t pack_len = word(off + 4);
    if (pack_len < 8 || pack_len > KZR_SOCK_FRAME_MAX) {
      // Such a length can never be cut: the stream holds no further frame.
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "pack len error:%u\n", pack_len);
      return -1;
    }
    if (c < pack_len) {
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "sock not finish,buf_size:%u,sock_len:%u\n", c, pack_len);
      break;
    }
    if (max_frames-- == 0) break;
    if (deliver(client, buf + off + 8, pack_len - 8) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_sock_send_cmd fail!");
    off += pack_len;
    c -= pack_len;
    if (c == 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "sock finished");
      break;
    }
    if (c < KZR_SOCK_HEAD_LEN) {
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "sock not finish,buf_size:%u\n", c);
      break;
    }
  }
  if (off) memmove(buf, buf + off, c);
  *count = c;
  return 0;
}

int kzr_sock_get_client_fd_list(int32_t out[KZR_SOCK_IND_SLOTS]) {
  std::lock_guard<std::mutex> lock(server.client_mutex);
  uint32_t n = 0;
  for (fd_list_node* c = server.clients; c && n < KZR_SOCK_IND_SLOTS; c = c->next)
    out[n++] = c->handle;
  return n ? 0 : -1;
}

int kzr_sock_get_all_clients(std::vector<int32_t>* out) {
  std::lock_guard<std::mutex> lock(server.client_mutex);
  out->clear();
  for (fd_list_node* c = server.clients; c; c = c->next) out->push_back(c->handle);
  return out->empty() ? -1 : 0;
}

int ind_msg_to_clients(uint32_t ind_num, const void* data, uint32_t len) {
  std::vector<int32_t> clients;
  if (kzr_sock_get_all_clients(&clients) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "get fd list fail!");
    return -1;
  }
  for (int32_t fd : clients) {
    KZR_OEM_LOG(KZR_OEM_LOG_HIGH, "fd:%d\n", fd);
    // Only a frame that cannot be made fails here (no memory); the others are still told.
    (void)kzr_oem_ind_cmd_send(fd, ind_num, data, len);
  }
  return 0;
}

void kzr_sock_req_hold(int32_t client, uint32_t modules) {
  std::lock_guard<std::mutex> lock(server.client_mutex);
  (void)modules_count(modules, 1);  // counted whether or not the client is still there
  if (fd_list_node* c = client_find(client)) {
    c->in_flight++;
    server.in_flight++;
  }
}

void kzr_sock_req_release(int32_t client, uint32_t modules) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(server.client_mutex);
    wake = modules_count(modules, -1);  // a frame may wait for that module's share
    fd_list_node* c = client_find(client);
    if (c && c->in_flight > 0) {
      // Its answer was handed over before: while any of it still waits for the client, the last
      // frame waiting holds the request's share of the client's requests.
      const bool answering = !c->unsent.empty();
      if (answering) {
        c->unsent.back().shares++;
        c->answering++;
      }
      // A record is freed before its answer is handed over: the answer's last frame takes them.
      c->landing_modules |= modules;
      // The receive thread hands on waiting frames once the budget or the client's share has
      // room, and takes a newcomer once a client of a full table has nothing in flight or going
      // out.
      int32_t left = --c->in_flight;
      bool idle = left == 0 && !answering && server.client_count >= KZR_SOCK_MAX_CLIENTS;
      bool own_room = !answering && client_share(c) == KZR_SOCK_CLIENT_IN_FLIGHT - 1 && c->held;
      wake = server.in_flight-- == KZR_SOCK_MAX_IN_FLIGHT || idle || own_room || wake;
      client_idle_check(c, false);
    }
  }
  if (wake) wake_receiver();
}

bool kzr_sock_client_quiet(int32_t client) {
  std::lock_guard<std::mutex> lock(server.client_mutex);
  fd_list_node* c = client_find(client);
  return c && c->quiet;
}

bool kzr_sock_client_gone(int32_t client) {
  std::lock_guard<std::mutex> lock(server.client_mutex);
  return client >= 1 && client < server.next_handle && !client_find(client);
}
