/*
 * Runs pppd for the data call and tracks whether it lives and whether ppp0 came up. Callers raise
 * a numbered event and wait on a semaphore, while one manager thread serves the events in turn and
 * starts, checks or signals pppd. A watcher process stands between the daemon and pppd; a detached
 * thread reads its pipe and turns the pipe's end into another event, which clears the pid and the
 * call state. The shared state is in the pdp record. pdp_handle_init comes before a call can be
 * set up, and pdp_handle_uninit joins the manager before destroying what it waits on.
 */
#include "kzr_modules/3gdial/pdp.h"

#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/3gdial/kzr_3gdial_assert.h"
#include "kzr_modules/3gdial/mulevent.h"
#include "kzr_root.h"
#include "kzr_time.h"
#include "kzr_watched.h"

namespace {

constexpr const char* kPppdPath = "/usr/sbin/pppd";
constexpr const char* kPppIface = "ppp0";
constexpr const char* kNetDir = "/sys/class/net";
// pppd reads a user name and password from here, never from its command line.
constexpr const char* kSecretsFile = "/var/kzr_3gdial_ppp_secrets";
// One argument for pppd's connect option, which a shell splits, hence the inner quotes. chat sends
// AT without waiting, dials after OK and succeeds on CONNECT; an ABORT string, or 15 s without the
// expected reply, makes it fail.
constexpr const char* kChat =
    "/usr/sbin/chat -v ABORT 'NODIALTONE' ABORT 'ERROR' ABORT 'NO ANSWER' ABORT 'BUSY' TIMEOUT 15 "
    "'' AT OK  ATDT*99***1# CONNECT";
// 25 checks with 2000 ms after each failed one give ppp0 about 50 s to come up.
constexpr int kStartChecks = 25;
constexpr uint32_t kCheckGapMs = 2000;
constexpr int kPidTries = 5;
constexpr uint32_t kPidGapMs = 1000;
constexpr uint32_t kStopWaitMs = 30000;
constexpr int kStopTries = 6;
constexpr uint32_t kStopPollMs = 100;
// Longer than a whole start (5 s for the pid, 25 checks 2 s apart) behind a stop being served.
constexpr uint32_t kStartWaitMs = 120000;
constexpr size_t kThreadStack = 64 * 1024;

// State shared between the manager, the report reader and the callers. The atomic members are
// those read or written across threads without a lock; s_pid_pppd_father is touched by the manager
// thread alone.
struct pdp_handle_t {
  // Set by the report reader and cleared by the manager. It is a flag beside the event because the
  // manager cannot take events while it sits in check_ppp_connection.
  std::atomic<int> s_pppd_process_exit_flag{0};
  mulevent pppd_event = {};
  sem_t stop_sem = {};
  std::atomic<int> call_state{PDP_CALL_IDLE};
  char ppp_user[128] = {};
  char ppp_password[128] = {};
  // 0 means that no pppd is known, and only then does PPPD_START start one.
  std::atomic<int> s_pid_pppd{0};
  int s_pid_pppd_father = 0;
  sem_t start_sem = {};
  pthread_t manager_thread = {};
  std::atomic<bool> manager_running{false};
};

pdp_handle_t pdp;
// Twelve characters and the terminating zero, which "/dev/ttyUSB0" fills exactly.
char pppd_tty[13] = "/dev/ttyUSB0";
// Guards the inbox against a report of pppd's end that arrives after the manager was ended.
std::mutex inbox_lock;
// True from pdp_handle_init until the manager has been joined; pppd_event may be touched by
// raisers only while it is true.
bool inbox_open = false;
pid_t current_watcher = 0;  // the watcher of the last start

// Gives -1 both for a closed inbox and for an event already pending, so a caller waits for an
// answer only after 0. The lock is held across the raise so that the event object cannot be
// destroyed in the middle of it.
[[nodiscard]] int raise_event(unsigned nr) {
  std::lock_guard<std::mutex> guard(inbox_lock);
  return inbox_open ? mulevent_set_event(&pdp.pppd_event, nr) : -1;
}

// The deadline is absolute, so a wait resumed after a signal does not start its time again. A
// timeout is not reported to the caller.
void sem_wait_until(sem_t* sem, uint32_t ms) {
  struct timespec deadline = kzr_time_deadline(CLOCK_REALTIME, ms);
  while (sem_timedwait(sem, &deadline) != 0 && errno == EINTR) {
  }
}

struct report_reader_arg {
  int fd;
  pid_t watcher;
};

// Reads the watcher's reports; the end of the pipe (the watcher is gone) is pppd's end. Only the
// current watcher's end counts: a pppd of an earlier start that ends late (after the manager
// gave up on it) must not cut the checks of the pppd started since.
void* watcher_report_reader(void* arg) {
  // The reader owns the argument from here: it copies both values and frees it, while start_pppd
  // frees it only if the thread was not created.
  auto* a = static_cast<report_reader_arg*>(arg);
  int fd = a->fd;
  pid_t watcher = a->watcher;
  delete a;
  kzr_watch_report r;
  for (;;) {
    ssize_t n = read(fd, &r, sizeof r);
    if (n < 0 && errno == EINTR) continue;
    // Reports have a fixed size. A read of 0 is the end of the pipe, and an error or a partial
    // record ends the loop the same way.
    if (n != static_cast<ssize_t>(sizeof r)) break;
    switch (r.kind) {
      case KZR_WATCH_FORKED:
        KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "success fork grandson pppd processs (%d)\n", r.value);
        break;
      case KZR_WATCH_FORK_FAILED:
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to fork grandson process: %s\n", strerror(r.value));
        break;
      case KZR_WATCH_EXEC_FAILED:
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to execute the pppd process: %s\n",
                    strerror(r.value));
        break;
      case KZR_WATCH_ENDED:
        KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "grandson pppd process exit (status 0x%x)\n", r.value);
        break;
      default:
        break;
    }
  }
  close(fd);
  {
    std::lock_guard<std::mutex> guard(inbox_lock);
    if (inbox_open && watcher == current_watcher) {
      // The flag goes up before the event is raised. A manager still checking ppp0 sees it after
      // its current 2 s pause and gives up early, then finds the event in its inbox.
      pdp.s_pppd_process_exit_flag = 1;
      KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "pppd ended s_pppd_process_exit_flag %d\n",
                  pdp.s_pppd_process_exit_flag.load());
      (void)mulevent_set_event(&pdp.pppd_event, PPPD_CHLD_PROCESS_EXIT);  // -1: already pending
      return nullptr;
    }
  }
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "pppd of watcher %d ended after it was given up\n", watcher);
  // handle_child_exit waits only for the latest watcher, so an older one is reaped here; otherwise
  // it would stay as a zombie.
  waitpid(watcher, nullptr, 0);
  return nullptr;
}

// Returns pthread_create's error number, 0 on success; errno is not the place to look. The stack
// is only 64 KiB, so large buffers do not belong on these threads.
[[nodiscard]] int start_thread(pthread_t* tid, void* (*fn)(void*), void* arg, bool detached) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kThreadStack);
  if (detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int rc = pthread_create(tid, &attr, fn, arg);
  pthread_attr_destroy(&attr);
  return rc;
}

// A value in pppd's option-file syntax: quoted, backslash and quote escaped. Control characters
// would end the option or start another: refused.
[[nodiscard]] bool quote_option(const char* value, std::string* out) {
  std::string q(1, '"');
  for (const char* c = value; *c; c++) {
    // The cast keeps bytes above 0x7f, such as UTF-8 letters, from turning negative where char is
    // signed and being refused as control characters.
    auto u = static_cast<unsigned char>(*c);
    if (u < 0x20 || u == 0x7f) return false;
    // A value of a"b becomes "a\"b", and a backslash is doubled. An empty value gives a pair of
    // quotes, which pppd still reads as one word.
    if (*c == '\\' || *c == '"') q.push_back('\\');
    q.push_back(*c);
  }
  q.push_back('"');
  *out = std::move(q);
  return true;
}

// The user name and password in a file only the daemon may read. 0 or -1.
[[nodiscard]] int write_secrets() {
  std::string user, password;
  if (!quote_option(pdp.ppp_user, &user) || !quote_option(pdp.ppp_password, &password)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "ppp user or password holds a control character\n");
    return -1;
  }
  std::string text = "user " + user + "\npassword " + password + "\n";
  std::string path = kzr_root_path(kSecretsFile);
  // O_EXCL below refuses an existing file, so one left by an earlier call has to go first. The new
  // file then has the daemon's ownership and mode from the start.
  unlink(path.c_str());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "cannot write %s: %s\n", kSecretsFile, strerror(errno));
    return -1;
  }
  // The mode given to open is reduced by the umask; this sets it to exactly 0600.
  fchmod(fd, 0600);
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!ok) (void)kzr_system_remove_file(kSecretsFile);  // logged inside; replaced by the next call
  return ok ? 0 : -1;
}

// pppd's arguments; a user name or password goes through the secrets file.
std::vector<std::string> pppd_arguments(bool secrets) {
  std::vector<std::string> args;
  for (const char* a :
       {"pppd", static_cast<const char*>(pppd_tty), "115200", "crtscts", "nodetach", "connect",
        kChat, "ipcp-accept-local", "ipcp-accept-remote", "defaultroute", "usepeerdns"})
    args.emplace_back(a);
  // Used only when start_pppd found both values empty, so the command line carries two empty
  // strings and no credentials.
  const char* const plain[] = {"user", pdp.ppp_user, "password", pdp.ppp_password};
  const char* const in_file[] = {"file", kSecretsFile};
  if (secrets) {
    for (const char* a : in_file) args.emplace_back(a);
  } else {
    for (const char* a : plain) args.emplace_back(a);
  }
  return args;
}

// Serves the end of the current pppd. The pid becomes 0 here, which lets the next PPPD_START go
// ahead and lets pdp_stop_and_wait finish.
void handle_child_exit() {
  int father = pdp.s_pid_pppd_father;
  // Only a positive pid is waited for, since waitpid takes 0 and negative values as groups of
  // children.
  int reaped = father > 0 ? waitpid(father, nullptr, 0) : -1;
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "waitpid s_pid_pppd_father %d reaped %d\n", father, reaped);
  if (pdp.s_pid_pppd != 0) {
    pdp.s_pid_pppd = 0;
    pdp.s_pppd_process_exit_flag = 0;
    // The secrets file is the daemon's own (0600); one that stays is logged inside and replaced
    // by the next call's.
    (void)kzr_system_remove_file(kSecretsFile);
    // A call that was up goes back to idle. In the other case pppd ended before ppp0 was seen up,
    // and the state was never set to connected.
    if (pdp.call_state == PDP_CALL_CONNECTED) {
      pdp.call_state = PDP_CALL_IDLE;
      KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "deactivate data done\n");
    } else {
      KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "setup_data_call script error\n");
    }
  }
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "event pppd_chld_process_exit done\n");
}

void* pppd_manager_thread_func(void*) {
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "pppd_manager_thread_func started .\n");
  for (;;) {
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "EVENT_WAIT................\n");
    // The lowest number is served first, so an end (1) is handled before a start (2) that is
    // pending with it. The start then finds the pid cleared and is not skipped.
    switch (mulevent_wait(&pdp.pppd_event)) {
      case PPPD_DISCONNECT:
        KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "PPPD_DISCONNECT................\n");
        if (pdp.s_pid_pppd != 0) {
          if (stop_pppd(pdp.s_pid_pppd) != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "pppd not stopped\n");
        } else if (pdp.call_state == PDP_CALL_CONNECTED && start_pppd(1) != 0) {
          KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "pppd not started again\n");
        }
        break;
      case PPPD_CHLD_PROCESS_EXIT:
        KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "PPPD_CHLD_PROCESS_EXIT.....................\n");
        handle_child_exit();
        break;
      case PPPD_START:
        KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "PPPD_START............... \n");
        // With a pppd already known nothing is started, and the caller reads the state as it
        // stands. A start blocks this thread for the pid wait and the checks, so other events stay
        // pending until it is over.
        if (pdp.s_pid_pppd == 0 && start_pppd(kStartChecks) == 0)
          pdp.call_state = PDP_CALL_CONNECTED;
        // Posted after success, failure and a skipped start alike, because the caller in
        // pdp_setup_data_call is waiting in each case.
        sem_post(&pdp.start_sem);
        break;
      case PPPD_STOP:
        KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "PPPD_STOP.........\n");
        KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "s_pid_pppd %d\n", pdp.s_pid_pppd.load());
        if (pdp.s_pid_pppd != 0 && stop_pppd(pdp.s_pid_pppd) != 0)
          KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "pppd not stopped\n");
        // Says that the stop was served, even when there was no pppd to signal; it does not say
        // that pppd has ended.
        sem_post(&pdp.stop_sem);
        break;
      case PPPD_PAUSE:
        KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "PPPD_PAUSE...............\n");
        break;
      case PPPD_CONT:
        KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "PPPD_CONT...................\n");
        break;
      case PPPD_EXIT:
        KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "PPPD_EXIT...................\n");
        if (pdp.s_pid_pppd != 0) {
          if (stop_pppd(pdp.s_pid_pppd) != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "pppd not stopped\n");
          pdp.s_pid_pppd = 0;
          pdp.call_state = PDP_CALL_IDLE;
        }
        KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "pppd_manager_thread_func exit.\n");
        return nullptr;
      default:
        KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "Undefine EVENT\n");
        break;
    }
  }
}

}  // namespace

int pdp_handle_init() {
  if (pdp.manager_running) return 0;
  mulevent_init(&pdp.pppd_event);
  sem_init(&pdp.start_sem, 0, 0);
  sem_init(&pdp.stop_sem, 0, 0);
  {
    // The inbox opens once the event object is initialised and before the thread exists, so nobody
    // can raise into an object that is not ready.
    std::lock_guard<std::mutex> guard(inbox_lock);
    inbox_open = true;
  }
  if (start_thread(&pdp.manager_thread, pppd_manager_thread_func, nullptr, false) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "PPPD manager thread create failed!\n");
    {
      std::lock_guard<std::mutex> guard(inbox_lock);
      inbox_open = false;
    }
    mulevent_destroy(&pdp.pppd_event);
    sem_destroy(&pdp.start_sem);
    sem_destroy(&pdp.stop_sem);
    return -1;
  }
  pdp.manager_running = true;
  return 0;
}

void pdp_handle_uninit() {
  if (!pdp.manager_running) return;
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "-----pdp_handle_uninit------\n");
  // The stop comes first, while the manager can still handle pppd's end. PPPD_EXIT has the highest
  // number and is served after whatever else is pending.
  if (pdp_stop_and_wait() != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the call did not end in time\n");
  (void)raise_event(PPPD_EXIT);  // -1 only when already pending: the thread ends either way
  // The thread may still be waking on the objects: it ends before they are destroyed.
  pthread_join(pdp.manager_thread, nullptr);
  pdp.manager_running = false;
  {
    // Closed only after the join, as PPPD_EXIT itself needs an open inbox, and before the destroy,
    // so a late report reader finds it shut.
    std::lock_guard<std::mutex> guard(inbox_lock);
    inbox_open = false;
  }
  mulevent_destroy(&pdp.pppd_event);
  sem_destroy(&pdp.start_sem);
  sem_destroy(&pdp.stop_sem);
}

int pdp_setup_data_call(const char* /*apn*/, const char* user, const char* password) {
  if (!pdp.manager_running) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "pppd manager is not running\n");
    return -1;
  }
  // Each value is cut to 127 characters and a null counts as empty. Both are stored before the
  // event is raised, because the manager reads them when it builds the arguments.
  snprintf(pdp.ppp_user, sizeof pdp.ppp_user, "%s", user ? user : "");
  snprintf(pdp.ppp_password, sizeof pdp.ppp_password, "%s", password ? password : "");
  if (raise_event(PPPD_START) == 0) {
    struct timespec deadline = kzr_time_deadline(CLOCK_REALTIME, kStartWaitMs);
    int rc;
    while ((rc = sem_timedwait(&pdp.start_sem, &deadline)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "pppd manager did not answer the start\n");
      return -1;
    }
  }
  // The semaphore only says that the start was served; the outcome is in call_state. A call that
  // was already up therefore gives 0 as well.
  return pdp.call_state == PDP_CALL_CONNECTED ? 0 : -1;
}

// pppd may still be running when this returns. Use pdp_stop_and_wait where the tty and ppp0 have
// to be free.
void pdp_deactivate_data_call() {
  if (raise_event(PPPD_STOP) == 0) sem_wait_until(&pdp.stop_sem, kStopWaitMs);
}

// The manager posts stop_sem once the signal is sent; pppd ends some time later. Each round
// waits, until its deadline, for that end to have been handled, so the rounds are not spent in a
// millisecond and pppd is gone (its tty and ppp0 free) when this returns 0.
int pdp_stop_and_wait() {
  // Six rounds of 30 s, so up to 180 s in all, with a new SIGINT asked for in each round that can
  // raise the event.
  for (int i = 0; i < kStopTries; i++) {
    struct timespec deadline = kzr_time_deadline(CLOCK_REALTIME, kStopWaitMs);
    if (raise_event(PPPD_STOP) == 0) {
      while (sem_timedwait(&pdp.stop_sem, &deadline) != 0 && errno == EINTR) {
      }
    }
    for (;;) {
      // Both are needed: a call that never came up is idle although its pppd may still be running.
      if (pdp.call_state == PDP_CALL_IDLE && pdp.s_pid_pppd == 0) return 0;
      struct timespec now;
      clock_gettime(CLOCK_REALTIME, &now);
      if (now.tv_sec > deadline.tv_sec ||
          (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec))
        break;
      kzr_time_sleep_ms(kStopPollMs);
    }
  }
  return -1;
}

// A null gives an empty name. A running pppd keeps its tty; the new name is used at the next
// start.
void pdp_set_tty(const char* tty) { snprintf(pppd_tty, sizeof pppd_tty, "%s", tty ? tty : ""); }

const char* pdp_get_tty() { return pppd_tty; }

int pdp_get_call_state() { return pdp.call_state; }

int pdp_get_pppd_pid() { return pdp.s_pid_pppd; }

int start_pppd(int checks) {
  bool secrets = pdp.ppp_user[0] != '\0' || pdp.ppp_password[0] != '\0';
  std::vector<std::string> args = pppd_arguments(secrets);
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "start pppd...........................%d\n",
              static_cast<int>(args.size()) + 1);
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "tty %s connect %s\n", pppd_tty, kChat);
  KZR_3GDIAL_ASSERT(pdp.s_pid_pppd == 0, "*p_pid == 0");
  // An end reported for an earlier start has been handled by now.
  pdp.s_pppd_process_exit_flag = 0;
  if (secrets && write_secrets() != 0) return -1;

  int shmid = shmget(IPC_PRIVATE, sizeof(int32_t), IPC_CREAT | IPC_EXCL | 0600);
  // pppd's pid comes back through this shared word. IPC_PRIVATE gives a new segment each time, so
  // an earlier start cannot write into it.
  if (shmid < 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "shmget error:%s\n", strerror(errno));
    return -1;
  }
  auto* word = static_cast<int32_t*>(shmat(shmid, nullptr, 0));
  // Marked for removal now: it goes once the last process detaches, whatever happens below.
  shmctl(shmid, IPC_RMID, nullptr);
  if (word == reinterpret_cast<void*>(-1)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "shmat error:%s\n", strerror(errno));
    return -1;
  }
  // 0 has to be in place before the watcher starts, since the loop below takes it for "no pid
  // yet".
  __atomic_store_n(word, 0, __ATOMIC_SEQ_CST);

  std::vector<char*> argv;
  // The pointers lead into the strings of args, which must stay unchanged until kzr_start_watched
  // has returned.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int report[2];
  // Close-on-exec keeps both ends out of programs executed later; a write end left open there
  // would delay the end of the pipe.
  if (pipe2(report, O_CLOEXEC) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "pipe error:%s\n", strerror(errno));
    shmdt(word);
    return -1;
  }
  pid_t pid = kzr_start_watched(kPppdPath, argv.data(), word, report[1]);
  // The daemon's own write end must go, or the reader would never see the end of the pipe after
  // the watcher is gone.
  close(report[1]);
  if (pid < 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "Failed to fork the pppd process\n");
    close(report[0]);
    shmdt(word);
    return -1;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "success fork chld processs (%d)\n", pid);
  pdp.s_pid_pppd_father = pid;
  {
    // Set before the reader starts. Were it set later, a pppd that fails at once would be compared
    // with the previous watcher and its end dropped as stale.
    std::lock_guard<std::mutex> guard(inbox_lock);
    current_watcher = pid;
  }
  pthread_t reader;
  auto* arg = new report_reader_arg{report[0], pid};
  if (start_thread(&reader, watcher_report_reader, arg, true) != 0) {
    // Without the reader pppd's end goes unnoticed; the call still works and stops by signal.
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "pppd report reader create failed!\n");
    close(report[0]);
    delete arg;
  }

  int i = 0;
  // Looks for the pid at once and then after each of up to five 1 s sleeps, so at most about 5 s.
  while (__atomic_load_n(word, __ATOMIC_SEQ_CST) == 0 && i < kPidTries) {
    kzr_time_sleep_ms(kPidGapMs);
    i++;
  }
  int32_t value = __atomic_load_n(word, __ATOMIC_SEQ_CST);
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "*addr (%d) (%p) i %d\n", value, static_cast<void*>(word), i);
  pdp.s_pid_pppd = value;
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "get pppd process %d\n", value);
  shmdt(word);

  if (check_ppp_connection(checks) == 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "connect internet  success.\n");
    return 0;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "start_pppd:   failed to check PPP interface UP\n");
  return -1;
}

// SIGINT lets pppd hang up and exit by itself. Its end arrives later through the watcher, and that
// event, not this call, clears the pid.
int stop_pppd(int pid) {
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "will kill pid %d\n", pid);
  kill(pid, SIGINT);
  return 0;
}

// If ppp0 is up at the third look, this returns 0 with count 3 after about 4 s. The pause also
// follows the last failed look, so n = 1 takes about 2 s to fail.
int check_ppp_connection(int n) {
  KZR_3GDIAL_ASSERT(n > 0, "ms > 0");
  int rc = -1, count = 1;
  for (;; count++) {
    int flags = 0;
    // The interface can exist before it is up, so finding it is not enough.
    if (check_ppp_interface(&flags) == 0 && (flags & IFF_UP)) {
      rc = 0;
      break;
    }
    kzr_time_sleep_ms(kCheckGapMs);
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "count %d s_pppd_process_exit_flag %d \n", count,
                pdp.s_pppd_process_exit_flag.load());
    if (count >= n || pdp.s_pppd_process_exit_flag) break;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "check_ppp_connection interface[%s] count %d rc %d\n", kPppIface,
              count, rc);
  return rc;
}

// Existence is judged by the directory listing and the flags come from an ioctl. If the ioctl
// fails the flags are 0, which check_ppp_connection takes as not up yet.
int check_ppp_interface(int* flags) {
  int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return -1;
  DIR* dir = opendir(kzr_root_path(kNetDir).c_str());
  if (!dir) {
    close(sock);
    return -1;
  }
  bool found = false;
  while (struct dirent* e = readdir(dir)) {
    if (strcmp(e->d_name, kPppIface) == 0) {
      found = true;
      break;
    }
  }
  closedir(dir);
  if (found && flags) {
    struct ifreq ifr = {};
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", kPppIface);
    *flags = ioctl(sock, SIOCGIFFLAGS, &ifr) == 0 ? static_cast<int16_t>(ifr.ifr_flags) : 0;
  }
  close(sock);
  return found ? 0 : -1;
}
