/*
 * Reads downloaded chunks back from disk, reports the MD5 of each, and builds the SHA-1 of each
 * whole file in chunk order. Add queues a job and starts the threads when there are none; Run
 * takes jobs, Digest handles one chunk, and Advance feeds the file digest as far as chunks follow
 * each other without a gap. _mutex guards the queue, the counters and the file states, while
 * reading, hashing and the record callback run without it. Stop joins the threads and forgets the
 * files, after which Add can start them anew.
 */
#include "digestrider.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "filelog.h"
#include "myhash.h"

struct DigestRider::FileState {
  SmartPointer<SessionFile> file;
  int fd = -1;
  std::unique_ptr<Sha1Digest> sha;
  unsigned next = 0;  // the first chunk not yet in the file digest
  uint64_t generation = 0;
  // The thread that set this is the only one to touch sha, which lets it hash without holding
  // _mutex.
  bool busy = false;   // a thread is feeding the digest
  bool again = false;  // a chunk came while it was
  bool broken = false;
  std::string hex;  // set once every chunk is in
  ~FileState() {
    if (fd >= 0) close(fd);
  }
};

namespace {

// Atomic because worker threads load it without a lock while another thread may set it.
std::atomic<DigestRider::tJobHook> g_job_hook{nullptr};

}  // namespace

void DigestRider::set_job_hook(tJobHook hook) { g_job_hook = hook; }

DigestRider::DigestRider(RecordFn record, FileLog* log) : _record(std::move(record)), _log(log) {}

DigestRider::~DigestRider() { Stop(true); }

void DigestRider::Add(const SmartPointer<SessionFile>& file, unsigned file_id,
                      unsigned short chunk) {
  bool wake;
  {
    std::lock_guard hold(_mutex);
    // A chunk that lands while the rider stops stays unrecorded: a restart fetches it again.
    if (_stop) return;
    if (_threads.empty())
      for (unsigned i = 0; i < kThreads; ++i) _threads.emplace_back([this] { Run(); });
    _queue.push_back(Job{file, file_id, chunk});
    // A busy thread takes the job when it is done; waking one that sleeps, after the lock is
    // released, keeps the connection from waiting for the lock it would take at once.
    wake = _sleeping != 0;
  }
  if (wake) _work.notify_one();
}

void DigestRider::Drain() {
  std::unique_lock hold(_mutex);
  ++_draining;
  // Both conditions are needed: a job taken off the queue is still being worked on until _running
  // drops. _draining is a count, so several threads may wait here at once.
  _idle.wait(hold, [&] { return _queue.empty() && _running == 0; });
  --_draining;
}

bool DigestRider::draining() {
  std::lock_guard hold(_mutex);
  return _draining != 0;
}

void DigestRider::Stop(bool finish) {
  std::vector<std::thread> threads;
  {
    std::lock_guard hold(_mutex);
    _stop = true;
    if (!finish) _queue.clear();
    // The threads are moved out under the lock but joined without it, since each worker needs
    // _mutex to finish. With finish false the queued jobs are dropped, while those already taken
    // run to their end.
    threads.swap(_threads);
    _work.notify_all();
  }
  for (std::thread& t : threads) t.join();
  std::lock_guard hold(_mutex);
  _stop = false;
  _queue.clear();
  _files.clear();
  // Wakes a Drain whose queue was emptied here rather than by a worker; without this it could
  // sleep on.
  _idle.notify_all();
}

tFWXStatus DigestRider::TakeFailure() {
  std::lock_guard hold(_mutex);
  // Reading the failure also resets it, so each one is handed out once; of several failures in
  // between, Digest keeps the first.
  tFWXStatus failure = _failure;
  _failure = eOS_Ok;
  return failure;
}

bool DigestRider::FileDigest(SessionFile* file, std::string* hex) {
  std::lock_guard hold(_mutex);
  auto it = _files.find(file);
  if (it == _files.end()) return false;
  const FileState& st = *it->second;
  // A digest is given out only when it is complete, no thread is working on it and the file's
  // generation is still the one it was built from.
  if (st.busy || st.hex.empty() || st.generation != file->generation()) return false;
  *hex = st.hex;
  return true;
}

void DigestRider::Run() {
  std::vector<unsigned char> bytes(SessionFile::kChunkSize);
  std::unique_lock hold(_mutex);
  for (;;) {
    ++_sleeping;
    _work.wait(hold, [&] { return _stop || !_queue.empty(); });
    --_sleeping;
    if (_queue.empty()) break;  // stopping, and nothing is left to finish
    Job job = std::move(_queue.front());
    _queue.pop_front();
    ++_running;
    hold.unlock();
    Digest(job, &bytes);
    // The file is let go before _running is lowered, so once Drain returns no worker still holds a
    // job's file.
    job.file = SmartPointer<SessionFile>();
    hold.lock();
    if (--_running == 0 && _queue.empty()) _idle.notify_all();
  }
}

bool DigestRider::ReadBack(int fd, unsigned chunk, unsigned length,
                           std::vector<unsigned char>* bytes) {
  if (fd < 0 || length == 0 || length > bytes->size()) return false;
  // The product is formed in 64 bits, because the offset of a late chunk in a large file may not
  // fit 32. pread leaves the descriptor's position alone, so threads can share one descriptor.
  off_t offset = static_cast<off_t>(uint64_t{chunk} * SessionFile::kChunkSize);
  unsigned done = 0;
  while (done < length) {
    ssize_t n = pread(fd, bytes->data() + done, length - done, offset + done);
    if (n < 0 && errno == EINTR) continue;
    // Short reads are continued, but an end of file before length bytes is a failure.
    if (n <= 0) return false;
    done += static_cast<unsigned>(n);
  }
  return true;
}

void DigestRider::Digest(const Job& job, std::vector<unsigned char>* bytes) {
  if (tJobHook hook = g_job_hook.load()) hook(this);
  int fd;
  {
    std::lock_guard hold(_mutex);
    // The first chunk of a file creates its state and opens the target. The descriptor can be used
    // after unlocking because states are erased only in Stop, once the workers are joined.
    std::unique_ptr<FileState>& st = _files[job.file.get()];
    if (!st) {
      st = std::make_unique<FileState>();
      st->file = job.file;
      st->generation = job.file->generation();
      std::string path;
      if (job.file->target_path(&path)) st->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    fd = st->fd;
  }
  unsigned length = SessionFile::chunk_length(job.file->get_file_size(), job.chunk);
  bool read = ReadBack(fd, job.chunk, length, bytes);
  std::string md5;
  if (read) {
    unsigned char digest[16];
    md5_digest(bytes->data(), length, digest);
    char hex[33];
    Bin2Ascii(digest, sizeof(digest), hex, 0);
    md5 = hex;
  } else if (_log) {
    _log->AppendError("DigestRider: chunk " + std::to_string(job.chunk) + " of file id " +
                      std::to_string(job.file_id) + " cannot be read back: " + strerror(errno) +
                      "; it stays unrecorded.");
  }
  // The callback runs after a failed read too, then with an empty digest string.
  tFWXStatus recorded = _record(job.file_id, job.chunk, md5);
  if (recorded != eOS_Ok) {
    std::lock_guard hold(_mutex);
    if (_failure == eOS_Ok) _failure = recorded;
  }
  // -1 matches no chunk number, so after a failed read Advance does not use the buffer.
  Advance(job.file, read ? job.chunk : -1, *bytes);
}

void DigestRider::Advance(const SmartPointer<SessionFile>& file, int have,
                          const std::vector<unsigned char>& bytes) {
  std::unique_lock hold(_mutex);
  FileState& st = *_files[file.get()];
  // Another thread is already feeding this file. Setting again under the lock makes it look once
  // more before it leaves, so this chunk is not missed.
  if (st.busy) {
    st.again = true;
    return;
  }
  st.busy = true;
  const unsigned size = file->get_file_size();
  const unsigned count = file->chunk_count();
  std::vector<unsigned char> own;
  do {
    st.again = false;
    for (;;) {
      // Chunk states changed otherwise than by a download (a restore, a check, a reset): what was
      // read may be stale, so the digest starts again from the file's first byte.
      uint64_t generation = file->generation();
      if (!st.sha || generation != st.generation) {
        st.sha = std::make_unique<Sha1Digest>();
        st.next = 0;
        st.generation = generation;
        st.hex.clear();
        st.broken = !st.sha->ok();
      }
      // Stops at the first gap: with chunks 0, 1 and 3 present, next stays at 2. When 2 arrives it
      // is fed from the caller's buffer, and 3 is read back from disk in the same pass.
      if (st.broken || st.next >= count || !file->is_chunk_downloaded(st.next)) break;
      unsigned chunk = st.next;
      unsigned length = SessionFile::chunk_length(size, chunk);
      int fd = st.fd;
      hold.unlock();
      const unsigned char* data = bytes.data();
      bool ok = true;
      if (static_cast<int>(chunk) != have) {
        own.resize(SessionFile::kChunkSize);
        ok = ReadBack(fd, chunk, length, &own);
        data = own.data();
      }
      if (ok) st.sha->Update(data, length);
      hold.lock();
      if (!ok) {
        // The digest rests until the generation changes; the check at the top of the loop then
        // starts it afresh.
        st.broken = true;
        break;
      }
      if (++st.next == count) {
        unsigned char d[20];
        st.sha->Final(d);
        char hex[41];
        Bin2Ascii(d, sizeof(d), hex, 1);
        st.hex = hex;
      }
    }
  } while (st.again);
  st.busy = false;
}
