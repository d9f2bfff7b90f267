// The digests of a download, computed beside it: each chunk's MD5 once the chunk is in its target
// file, and each file's SHA-1 over the part of it that is whole from its start, as that part grows.
// Both read the bytes back from the target file, so they cover what was written, not what was
// received; the connections hand a chunk over and go back to their sockets at once, and the check
// after the last byte finds the file's digest ready.
//
// The file digest is never carried across a restart: a resumed file's chunks from before are read
// from the file when the digest reaches them.
#ifndef LIBTARVO_DIGESTRIDER_H
#define LIBTARVO_DIGESTRIDER_H

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fwx_types.h"
#include "session_file.h"
#include "smartpointer.h"

class FileLog;

class DigestRider {
 public:
  // Takes a chunk's MD5 (32 lower-case hex digits) into the session's records; runs on a rider
  // thread. An empty text means the chunk could not be read back.
  typedef std::function<tFWXStatus(unsigned file_id, unsigned short chunk, const std::string& md5)>
      RecordFn;
  // Two: they keep up with four connections (the MD5s on one while the file's SHA-1 runs on the
  // other), and more only take the cores from the connections and the server on a busy machine.
  static constexpr unsigned kThreads = 2;

  DigestRider(RecordFn record, FileLog* log);
  DigestRider(const DigestRider&) = delete;
  DigestRider& operator=(const DigestRider&) = delete;
  ~DigestRider();

  // A chunk now in the target file and counted downloaded.
  void Add(const SmartPointer<SessionFile>& file, unsigned file_id, unsigned short chunk);
  // Returns once every chunk added so far is digested and recorded.
  void Drain();
  // Ends the threads; queued chunks are digested first when `finish`, else dropped (unrecorded,
  // so a restart fetches them again). Forgets every file digest. Add starts the threads again.
  void Stop(bool finish);
  // The first failure a record returned since the last call, else 999.
  tFWXStatus TakeFailure();
  // True while a caller waits in Drain.
  bool draining();

  // Test hook: called on a rider thread before each chunk is digested.
  typedef void (*tJobHook)(DigestRider* rider);
  static void set_job_hook(tJobHook hook);
  // The SHA-1 of the whole file (40 upper-case hex digits) when the rider read every chunk of it
  // since its chunk states last changed otherwise than by a download; false when it has not.
  bool FileDigest(SessionFile* file, std::string* hex);

 private:
  struct Job {
    SmartPointer<SessionFile> file;
    unsigned file_id;
    unsigned short chunk;
  };
  struct FileState;

  void Run();
  void Digest(const Job& job, std::vector<unsigned char>* bytes);
  // Feeds the file digest with every chunk from its position on that is downloaded; `bytes` holds
  // chunk `have` when it is not -1.
  void Advance(const SmartPointer<SessionFile>& file, int have,
               const std::vector<unsigned char>& bytes);
  static bool ReadBack(int fd, unsigned chunk, unsigned length, std::vector<unsigned char>* bytes);

  RecordFn _record;
  FileLog* _log;
  std::mutex _mutex;
  std::condition_variable _work;  // a job, or stop
  std::condition_variable _idle;  // the queue ran dry
  std::deque<Job> _queue;
  unsigned _running = 0;
  unsigned _sleeping = 0;  // threads waiting for a job
  unsigned _draining = 0;  // callers waiting in Drain
  bool _stop = false;
  bool _finish = false;
  std::vector<std::thread> _threads;
  tFWXStatus _failure = eOS_Ok;
  std::map<SessionFile*, std::unique_ptr<FileState>> _files;
};

#endif  // LIBTARVO_DIGESTRIDER_H
