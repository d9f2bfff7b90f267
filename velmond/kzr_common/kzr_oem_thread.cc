/*
 * Starts detached threads from two kinds of descriptor through one shared routine, and records
 * thread ids in a file. A table of texts per descriptor kind supplies the log messages and the
 * result of a failed attribute set-up. The two kinds also differ in what the start function
 * receives: the descriptor's arg, or the descriptor itself.
 */
#include "kzr_common/kzr_oem_thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_root.h"

namespace {

// How the two creation functions differ: their messages and their stack and argument rules.
struct thread_create_texts {
  const char* null_desc;
  const char* attr_failed;
  const char* stack_failed;
  const char* detach_failed;
  const char* create_failed;
  int attr_failed_result;  // 0: the POSIX error code
};

const thread_create_texts kzr_thread_texts = {
    "Error, param pointer is NULL.\n",          "Error, init thread attribute failed(rc = %d).\n",
    "Error, set stack size failed(rc = %d).\n", "Error, set setdetachstate failed(rc = %d).\n",
    "Error, create thread failed(rc = %d).\n",  -1};

const thread_create_texts kzr_oem_thread_texts = {
    " Input parameters are invalid!\n",  " Failed to init thread attribute, rc=%d\n",
    "Failed to set stack size, rc=%d\n", "Failed to set setdetachstate, rc=%d\n",
    "Failed to create thread, rc=%d\n",  0};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
// Failures of the pthread calls come back as positive error codes, so callers must test for
// non-zero and not for a negative result.
[[nodiscard]] int create_detached(const thread_create_texts& t, pthread_t* tid, uint32_t stack_size,
                                  void* (*start)(void*), void* arg) {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, t.attr_failed, rc);
    return t.attr_failed_result ? t.attr_failed_result : rc;
  }
  // A size below the system's minimum is refused here, so a zero stack_size from
  // kzr_oem_create_thread, which sets no default, ends in an error.
  rc = pthread_attr_setstacksize(&attr, stack_size);
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, t.stack_failed, rc);
    pthread_attr_destroy(&attr);
    return rc;
  }
  rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // Logged but not fatal: creation goes on with the attributes as they are.
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, t.detach_failed, rc);
  rc = pthread_create(tid, &attr, start, arg);
  // The attributes are needed only during the create call, so they are released before its result
  // is looked at and both outcomes are covered.
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, t.create_failed, rc);
    return rc;
  }
  return 0;
}
#pragma GCC diagnostic pop

}  // namespace

int kzr_thread_create(kzr_thread* desc) {
  if (!desc) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s", kzr_thread_texts.null_desc);
    return -1;
  }
  uint32_t stack = desc->stack_size ? desc->stack_size : KZR_THREAD_STACK_SIZE;
  return create_detached(kzr_thread_texts, &desc->tid, stack, desc->start, desc->arg);
}

int kzr_oem_create_thread(kzr_oem_thread* desc) {
  if (!desc) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s", kzr_oem_thread_texts.null_desc);
    return -1;
  }
  // The new thread gets desc as its argument, so the descriptor must stay valid for as long as the
  // thread uses it.
  return create_detached(kzr_oem_thread_texts, &desc->tid, desc->stack_size, desc->start, desc);
}

int kzr_gettid() { return static_cast<int>(syscall(SYS_gettid)); }

void kzr_thread_pid_record(const char* name) {
  static std::mutex lock;
  // Held until the file is closed, so threads that record themselves at the same moment append one
  // after another. The id written is the caller's own, so a thread has to make this call itself.
  std::lock_guard<std::mutex> guard(lock);
  FILE* f = kzr_system_open_append("/var/velmond_thread_pid");
  if (!f) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "cannot append to the thread-pid file\n");
    return;
  }
  fprintf(f, "%s pid:%d\n", name, kzr_gettid());
  fclose(f);
}
