// The client framework. Clients live in one registry so that a released or unknown handle is
// refused instead of used; indications and asynchronous answers are queued and delivered by the
// framework's own thread, never under a lock.
#include "qmi_client.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "qmi_fw.h"

// A client handle is a plain pointer to this structure. new_client allocates it, g_clients holds
// it, and it is read and deleted only under g_mu, in qmi_client_release or qmi_fw_stop.
struct qmi_client_struct {
  uint64_t serial;  // tells a client from a later one at the same address
  qmi_idl_service_object_type obj;
  bool notifier;
  qmi_client_os_params* sig;  // notifiers only
  qmi_client_ind_cb ind_cb;
  void* ind_cb_data;
};

namespace {

// One unit of work for the framework's thread, in three forms: an indication (async false), a
// request still to be put to the modem (async true, answered false), or a held answer ready for
// delivery (both true). The client pointer may dangle while the event waits, so run_event checks
// it with the serial before use.
struct Event {
  qmi_client_type client;
  uint64_t serial;
  // Set for asynchronous sends only, where qmi_fw_release_held matches on it; indications leave it
  // 0.
  uint32_t service_id = 0;
  uint16_t msg_id;
  std::vector<uint8_t> bytes;  // indication image, or the request of an asynchronous send
  bool async = false;
  bool refuse = false;    // the request the test armed to fail
  bool answered = false;  // bytes hold the answer the modem held back
  // The caller's storage, not owned here.
  void* resp = nullptr;
  uint32_t resp_len = 0;
  qmi_client_recv_msg_async_cb resp_cb = nullptr;
  void* resp_cb_data = nullptr;
};

// Process-lifetime objects, never destroyed: a process may exit while the framework's threads
// still run, and must not tear these down under them.
std::mutex& g_mu = *new std::mutex;
// Used with g_mu; notified when an event is queued and when a stop is asked for.
std::condition_variable& g_cv = *new std::condition_variable;
std::set<qmi_client_type>& g_clients = *new std::set<qmi_client_type>;
std::deque<Event>& g_events = *new std::deque<Event>;
std::deque<Event>& g_held = *new std::deque<Event>;  // answered requests the modem holds back
std::thread& g_thread = *new std::thread;
bool g_stopping = false;
// A stop is waiting for the thread: an event posted meanwhile must not start another thread
// (that would clear g_stopping under the old one, which then never ends).
bool g_joining = false;
uint64_t g_next_serial = 1;

// The caller must hold g_mu. The pointer is only compared, not followed, so a dangling handle may
// be passed in.
[[nodiscard]] bool known(qmi_client_type c) { return c && g_clients.count(c) != 0; }

// The flag changes under the signal's own mutex, so a waiter that has just found it clear cannot
// miss the broadcast. qmi_fw_service_listed calls this with g_mu held, so the lock order is g_mu
// first, then the signal's mutex.
void signal_set(qmi_client_os_params* sig) {
  pthread_mutex_lock(&sig->mutex);
  sig->sig_set = 1;
  pthread_cond_broadcast(&sig->cond);
  pthread_mutex_unlock(&sig->mutex);
}

// Runs on the framework's thread without g_mu. What the callbacks need is copied out under the
// lock first, so that a callback may itself send, release or post without deadlocking on the
// non-recursive mutex.
void run_event(Event& ev) {
  qmi_idl_service_object_type obj;
  qmi_client_ind_cb ind_cb;
  void* ind_cb_data;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // known must come first, since the serial of a deleted client cannot be read. The serial then
    // catches a reused address: an event queued for serial 3 is dropped if the client now at that
    // address has serial 4.
    if (!known(ev.client) || ev.client->serial != ev.serial) return;  // released meanwhile
    obj = ev.client->obj;
    ind_cb = ev.client->ind_cb;
    ind_cb_data = ev.client->ind_cb_data;
  }
  if (!ev.async) {
    if (ind_cb) ind_cb(ev.client, ev.msg_id, ev.bytes.data(), ev.bytes.size(), ind_cb_data);
    return;
  }
  // The modem is not asked a second time. bytes was sized to resp_len when the answer was held, so
  // the copy stays within both buffers.
  if (ev.answered) {
    std::memcpy(ev.resp, ev.bytes.data(), ev.resp_len);
    ev.resp_cb(ev.client, ev.msg_id, ev.resp, ev.resp_len, ev.resp_cb_data, QMI_NO_ERR);
    return;
  }
  // The client's storage is written only when the answer is given.
  std::vector<uint8_t> answer(ev.resp_len);
  qmi_client_error_type err = modem_sim_request(obj, ev.msg_id, ev.bytes.data(), ev.bytes.size(),
                                                answer.data(), ev.resp_len, ev.refuse);
  // The event ends here: resp_cb is not called and the caller's response storage stays as it was.
  if (err == QMI_FW_ANSWER_NEVER) return;
  // The answer takes the place of the request bytes and the event is parked. qmi_fw_release_held
  // later puts it back on g_events, and it passes the client check above again before it is
  // delivered.
  if (err == QMI_FW_ANSWER_HELD) {
    ev.bytes = std::move(answer);
    ev.answered = true;
    std::lock_guard<std::mutex> lock(g_mu);
    g_held.push_back(std::move(ev));
    return;
  }
  std::memcpy(ev.resp, answer.data(), ev.resp_len);
  ev.resp_cb(ev.client, ev.msg_id, ev.resp, ev.resp_len, ev.resp_cb_data, err);
}

// Takes events one at a time in queue order, holding g_mu except while an event runs.
void thread_main() {
  std::unique_lock<std::mutex> lock(g_mu);
  for (;;) {
    g_cv.wait(lock, [] { return g_stopping || !g_events.empty(); });
    // Tested before the queue is looked at, so a stop does not wait for the backlog; qmi_fw_stop
    // discards what is left.
    if (g_stopping) return;
    Event ev = std::move(g_events.front());
    g_events.pop_front();
    // run_event takes g_mu itself, and callbacks may call back into the framework.
    lock.unlock();
    run_event(ev);
    lock.lock();
  }
}

// The caller must hold g_mu. Repeated calls do nothing, because g_thread stays joinable until
// qmi_fw_stop moves it out, and g_joining covers the time from then until the stop is complete.
void start_locked() {
  if (g_thread.joinable() || g_joining) return;
  g_stopping = false;
  g_thread = std::thread(thread_main);
}

void push_event(Event&& ev) {
  std::lock_guard<std::mutex> lock(g_mu);
  start_locked();
  g_events.push_back(std::move(ev));
  g_cv.notify_one();
}

// The sizes a request must have: 0 (no fields) or its structure's size, and an answer buffer that
// holds the whole response structure. Messages the tables do not know are answered by the
// service with an error, which needs the common response only.
[[nodiscard]] bool sizes_fit(qmi_idl_service_object_type obj, unsigned msg_id, const void* req,
                             unsigned req_len, const void* resp, unsigned resp_len) {
  // Message ids are 16 bits wide. Without the range check, id 0x10001 would be cut to 1 by the
  // cast below and be taken for another message.
  if (!resp || msg_id > 0xFFFF || (req_len && !req)) return false;
  const qmi_idl_msg_desc* d = qmi_idl_find_msg(obj, static_cast<uint16_t>(msg_id));
  if (!d) return resp_len >= sizeof(qmi_response_type_v01);
  // With a req_size of 8, request lengths 0 and 8 pass and 4 is refused. The response buffer may
  // be larger than needed, but not smaller.
  return (req_len == 0 || req_len == d->req_size) && resp_len >= d->resp_size;
}

[[nodiscard]] qmi_client_error_type new_client(qmi_idl_service_object_type obj, bool notifier,
                                               qmi_client_os_params* sig, qmi_client_ind_cb ind_cb,
                                               void* ind_cb_data, qmi_client_type* out) {
  // The serial 0 is a placeholder, replaced under the lock before the client is registered; real
  // serials start at 1.
  auto* c = new (std::nothrow) qmi_client_struct{0, obj, notifier, sig, ind_cb, ind_cb_data};
  if (!c) return QMI_CLIENT_ALLOC_FAILURE;
  std::lock_guard<std::mutex> lock(g_mu);
  c->serial = g_next_serial++;
  start_locked();
  g_clients.insert(c);
  *out = c;
  return QMI_NO_ERR;
}

}  // namespace

void qmi_client_os_signal_init(qmi_client_os_params* sig) {
  sig->sig_set = 0;
  pthread_mutex_init(&sig->mutex, nullptr);
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // qmi_client_os_signal_wait takes its deadline from the monotonic clock, so the condition must
  // measure by the same one. Changes to the wall clock then neither shorten nor stretch a wait.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&sig->cond, &attr);
  pthread_condattr_destroy(&attr);
}

// No thread may still be waiting on the signal, and a notifier using it must be released first,
// since qmi_fw_service_listed reaches it through the registry.
void qmi_client_os_signal_deinit(qmi_client_os_params* sig) {
  pthread_cond_destroy(&sig->cond);
  pthread_mutex_destroy(&sig->mutex);
}

int qmi_client_os_signal_wait(qmi_client_os_params* sig, uint32_t timeout_ms) {
  struct timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += timeout_ms / 1000;
  until.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  // pthread_cond_timedwait refuses a nanosecond part of a whole second or more. For example, 2500
  // ms from 10.8 s gives 12 s and 1300000000 ns, which is carried to 13.3 s.
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec++;
    until.tv_nsec -= 1000000000L;
  }
  int rc = 0;
  pthread_mutex_lock(&sig->mutex);
  // The loop absorbs spurious wake-ups. The deadline is absolute, so going round again does not
  // lengthen the time-out.
  while (!sig->sig_set && rc == 0) {
    rc = timeout_ms ? pthread_cond_timedwait(&sig->cond, &sig->mutex, &until)
                    : pthread_cond_wait(&sig->cond, &sig->mutex);
  }
  // The flag decides, not rc: a signal set just as the time runs out still counts. Clearing it
  // means that one setting satisfies one waiter, although the broadcast wakes them all.
  bool got = sig->sig_set != 0;
  sig->sig_set = 0;
  pthread_mutex_unlock(&sig->mutex);
  return got ? 0 : -1;
}

// os_params is kept by pointer and must stay valid until the notifier is released. The signal is
// set at once if the service is already listed, otherwise by qmi_fw_service_listed.
qmi_client_error_type qmi_client_notifier_init(qmi_idl_service_object_type service_obj,
                                               qmi_client_os_params* os_params,
                                               qmi_client_type* user_handle) {
  if (!service_obj || !os_params || !user_handle) return QMI_CLIENT_PARAM_ERR;
  qmi_client_error_type rc =
      new_client(service_obj, true, os_params, nullptr, nullptr, user_handle);
  if (rc != QMI_NO_ERR) return rc;
  // Registered before asking, so a listing in between is not missed.
  if (modem_sim_service_listed(service_obj->service_id)) signal_set(os_params);
  return QMI_NO_ERR;
}

qmi_client_error_type qmi_client_get_service_list(qmi_idl_service_object_type service_obj,
                                                  qmi_service_info* service_info_array,
                                                  unsigned int* num_entries,
                                                  unsigned int* num_services) {
  if (!service_obj || !num_services) return QMI_CLIENT_PARAM_ERR;
  // One instance per service: the simulated modem has one of each.
  unsigned listed = modem_sim_service_listed(service_obj->service_id) ? 1 : 0;
  *num_services = listed;
  if (service_info_array && num_entries) {
    // A capacity of 4 with the service listed writes one entry. A capacity of 0 writes none, yet
    // the call still succeeds and num_services reports 1.
    unsigned n = std::min(*num_entries, listed);
    for (unsigned i = 0; i < n; i++) {
      service_info_array[i] = {service_obj->service_id, service_obj->idl_major, i};
    }
    *num_entries = n;
  } else if (num_entries) {
    *num_entries = 0;
  }
  return listed ? QMI_NO_ERR : QMI_SERVICE_ERR;
}

qmi_client_error_type qmi_client_init(qmi_service_info* service_info,
                                      qmi_idl_service_object_type service_obj,
                                      qmi_client_ind_cb ind_cb, void* ind_cb_data,
                                      qmi_client_os_params* /*os_params*/,
                                      qmi_client_type* user_handle) {
  if (!service_info || !service_obj || !user_handle) return QMI_CLIENT_PARAM_ERR;
  *user_handle = nullptr;
  // The entry from the service list and the service object must name the same service. From here
  // on a failure leaves the caller's handle null.
  if (service_info->service_id != service_obj->service_id) return QMI_CLIENT_PARAM_ERR;
  if (!modem_sim_service_listed(service_obj->service_id)) return QMI_SERVICE_ERR;
  return new_client(service_obj, false, nullptr, ind_cb, ind_cb_data, user_handle);
}

// The modem is asked on the calling thread, without the event queue, so this also works from
// inside a callback. g_mu is let go before the modem is called, because the qmi_fw_ entry points
// take it too.
qmi_client_error_type qmi_client_send_msg_sync(qmi_client_type user_handle, unsigned int msg_id,
                                               void* req_c_struct, unsigned int req_c_struct_len,
                                               void* resp_c_struct, unsigned int resp_c_struct_len,
                                               unsigned int /*timeout_msecs*/) {
  qmi_idl_service_object_type obj;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (!known(user_handle) || user_handle->notifier) return QMI_CLIENT_INVALID_CLNT;
    obj = user_handle->obj;
  }
  if (!sizes_fit(obj, msg_id, req_c_struct, req_c_struct_len, resp_c_struct, resp_c_struct_len)) {
    return QMI_CLIENT_PARAM_ERR;
  }
  // Cleared only after the checks, so a refused call leaves the caller's buffer untouched.
  std::memset(resp_c_struct, 0, resp_c_struct_len);
  const bool refuse = modem_sim_count_request(obj, static_cast<uint16_t>(msg_id));
  qmi_client_error_type rc =
      modem_sim_request(obj, static_cast<uint16_t>(msg_id), req_c_struct, req_c_struct_len,
                        resp_c_struct, resp_c_struct_len, refuse);
  // The time-out is reported at once, without waiting. The buffer is cleared again so that no
  // withheld answer shows through, and nothing goes to g_held, so qmi_fw_release_held cannot
  // deliver this answer later.
  if (rc == QMI_FW_ANSWER_HELD || rc == QMI_FW_ANSWER_NEVER) {
    std::memset(resp_c_struct, 0, resp_c_struct_len);
    return QMI_TIMEOUT_ERR;
  }
  return rc;
}

// Arguments are checked here, on the calling thread; the modem is asked later by run_event. A
// return of QMI_NO_ERR therefore means only that the request was queued.
qmi_client_error_type qmi_client_send_msg_async(qmi_client_type user_handle, unsigned int msg_id,
                                                void* req_c_struct, unsigned int req_c_struct_len,
                                                void* resp_c_struct, unsigned int resp_c_struct_len,
                                                qmi_client_recv_msg_async_cb resp_cb,
                                                void* resp_cb_data, qmi_txn_handle* txn_handle) {
  qmi_idl_service_object_type obj;
  uint64_t serial;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (!known(user_handle) || user_handle->notifier) return QMI_CLIENT_INVALID_CLNT;
    obj = user_handle->obj;
    serial = user_handle->serial;
  }
  if (!resp_cb ||
      !sizes_fit(obj, msg_id, req_c_struct, req_c_struct_len, resp_c_struct, resp_c_struct_len)) {
    return QMI_CLIENT_PARAM_ERR;
  }
  Event ev;
  ev.client = user_handle;
  ev.serial = serial;
  ev.msg_id = static_cast<uint16_t>(msg_id);
  const auto* req = static_cast<const uint8_t*>(req_c_struct);
  // The request is copied, so the caller may reuse its structure as soon as this returns.
  ev.bytes.assign(req, req + req_c_struct_len);
  ev.async = true;
  // Counted at the time of sending, so which request is refused depends on the order of the sends
  // and not on when the thread gets to them.
  ev.refuse = modem_sim_count_request(obj, ev.msg_id);
  ev.service_id = obj->service_id;
  ev.resp = resp_c_struct;
  ev.resp_len = resp_c_struct_len;
  ev.resp_cb = resp_cb;
  ev.resp_cb_data = resp_cb_data;
  // Written before the event is queued, since the callback may run before this function returns.
  if (txn_handle) *txn_handle = resp_c_struct;
  push_event(std::move(ev));
  return QMI_NO_ERR;
}

// Notifier handles are accepted here, unlike in the send functions, because only the service
// object is used.
qmi_client_error_type qmi_client_message_decode(qmi_client_type user_handle,
                                                qmi_idl_type_of_message_type req_resp_ind,
                                                unsigned int message_id, const void* msg_buf,
                                                unsigned int msg_buf_len, void* c_struct,
                                                unsigned int c_struct_len) {
  qmi_idl_service_object_type obj;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (!known(user_handle)) return QMI_CLIENT_INVALID_CLNT;
    obj = user_handle->obj;
  }
  if (message_id > 0xFFFF || (msg_buf_len && (!msg_buf || !c_struct))) {
    return QMI_CLIENT_PARAM_ERR;
  }
  uint32_t size;
  auto id = static_cast<uint16_t>(message_id);
  if (req_resp_ind == QMI_IDL_INDICATION) {
    const qmi_idl_ind_desc* d = qmi_idl_find_ind(obj, id);
    if (!d) return QMI_CLIENT_PARAM_ERR;
    size = d->ind_size;
  } else {
    const qmi_idl_msg_desc* d = qmi_idl_find_msg(obj, id);
    if (!d) return QMI_CLIENT_PARAM_ERR;
    // Any type other than an indication or a request is decoded as a response.
    size = req_resp_ind == QMI_IDL_REQUEST ? d->req_size : d->resp_size;
  }
  // The encoded form is the structure's image: anything of another length is malformed.
  if (msg_buf_len != size || c_struct_len < size) return QMI_INTERNAL_ERR;
  // For an empty message both pointers may be null, so the copy is skipped.
  if (size) std::memcpy(c_struct, msg_buf, size);
  return QMI_NO_ERR;
}

// Queued and held events of the client are left in place; run_event drops them when it no longer
// finds the client. A second release of the handle is refused as long as no new client has its
// address.
qmi_client_error_type qmi_client_release(qmi_client_type user_handle) {
  qmi_idl_service_object_type obj;
  bool notifier;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (!known(user_handle)) return QMI_CLIENT_INVALID_CLNT;
    obj = user_handle->obj;
    notifier = user_handle->notifier;
    g_clients.erase(user_handle);
    delete user_handle;
  }
  // Outside the lock: the modem may raise indications about it.
  if (!notifier) modem_sim_client_released(obj);
  return QMI_NO_ERR;
}

void qmi_fw_start() {
  std::lock_guard<std::mutex> lock(g_mu);
  start_locked();
}

void qmi_fw_stop() {
  std::thread t;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_stopping = true;
    g_joining = true;
    g_cv.notify_all();
    // Moved out so that the join below runs without g_mu, which the thread must take again before
    // it can see g_stopping.
    t = std::move(g_thread);
  }
  if (t.joinable()) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();  // stopped from a callback: the thread ends when it returns
    } else {
      t.join();
    }
  }
  std::lock_guard<std::mutex> lock(g_mu);
  // Clients their owners did not release are deleted here without telling the modem. Events queued
  // during the join are dropped with the rest.
  for (qmi_client_type c : g_clients) delete c;
  g_clients.clear();
  g_events.clear();
  g_held.clear();
  g_stopping = false;
  g_joining = false;
}

// Each matching client gets an event with its own copy of the bytes, so the caller may free ind on
// return. Takes g_mu, so the caller must not hold it.
void qmi_fw_post_ind(uint32_t service_id, uint16_t msg_id, const void* ind, uint32_t len) {
  std::lock_guard<std::mutex> lock(g_mu);
  start_locked();
  const auto* p = static_cast<const uint8_t*>(ind);
  for (qmi_client_type c : g_clients) {
    if (c->notifier || !c->ind_cb || c->obj->service_id != service_id) continue;
    Event ev;
    ev.client = c;
    ev.serial = c->serial;
    ev.msg_id = msg_id;
    if (len) ev.bytes.assign(p, p + len);
    g_events.push_back(std::move(ev));
  }
  // One notification is enough for several events: there is one thread, and it goes on until the
  // queue is empty.
  g_cv.notify_one();
}

// Releases one answer per call, the longest held first; two held answers of a service need two
// calls. True means the answer was queued, and it is still dropped if its client has been
// released.
bool qmi_fw_release_held(uint32_t service_id) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = std::find_if(g_held.begin(), g_held.end(),
                         [service_id](const Event& ev) { return ev.service_id == service_id; });
  if (it == g_held.end()) return false;
  start_locked();
  g_events.push_back(std::move(*it));
  g_held.erase(it);
  g_cv.notify_one();
  return true;
}

// Only sets the signals of the matching notifiers. No callback runs, which is why g_mu can be held
// throughout.
void qmi_fw_service_listed(uint32_t service_id) {
  std::lock_guard<std::mutex> lock(g_mu);
  for (qmi_client_type c : g_clients) {
    if (c->notifier && c->obj->service_id == service_id) signal_set(c->sig);
  }
}
