// The download manager's supervision pass: chunks collected into the session, jobs handed out,
// a connection out of work taking over another's rest, failures counted, and the speeds.
#include <iostream>

#include "chunkbuffer.h"
#include "filelog.h"
#include "multidownloader.h"
#include "notifiable.h"

// Supervises the connections in _thread_list. ManageDownloadingThreads looks at each one's status
// and passes it to AssignJob when idle, to JobDone when its job has completed, or to JobFailed on
// an error. Collect takes the outcomes of single chunks, and ReportFailedChunks hands unfinished
// ones back to the session. The pass holds _thread_mutex from start to end, while the speed
// figures are guarded by _speed_mutex. A helper that returns false ends the pass.
void MultiDownloader::ComputeSpeed() {
  double sum = 0;
  {
    MutexLock hold(_thread_mutex);
    for (ADConnection* c : _thread_list) sum += c->speed();
  }
  // Elapsed time is counted in timer periods, not read from a clock, so this step must stay equal
  // to the period passed to Timer::create below.
  _elapsed_ms += 1000;
  _speed_timer = Timer::create(1000, id(), _speed_flag);
  // _thread_mutex is already released here. ManageDownloadingThreads reaches ComputeAverageSpeed
  // while holding _thread_mutex, so wherever both are needed _thread_mutex comes first; the
  // opposite order could deadlock.
  MutexLock hold(_speed_mutex);
  _current_speed = sum;
}

// The product is formed as a double before dividing: 3000000 bytes in 2000 ms give 1500000 bytes
// per second. With no period elapsed the average is 0, which avoids a division by zero.
void MultiDownloader::ComputeAverageSpeed() {
  MutexLock hold(_speed_mutex);
  // The bytes really received: a file's last chunk is usually short.
  _average_speed = _elapsed_ms != 0 ? static_cast<double>(_bytes_done) * 1000.0 / _elapsed_ms : 0.0;
}

// The average is refreshed first because the log line reads it through Speed(true). Cancelling the
// timer ends the chain in which ComputeSpeed sets up its own next run. The argument is the
// caller's name for the log.
void MultiDownloader::Complete(const char* where) {
  ComputeAverageSpeed();
  Debug(std::string("MultiDownloader::") + where + ": Download completed at an average speed of " +
        std::to_string(Speed(true)) + " bytes/second!");
  SetState(eMDS_Completing);
  CancelAlarm(&_speed_timer, _speed_flag);
}

// Reports as failed the (file, chunk) pairs the connection still holds unreported. Call it before
// ResetChunkReqContainer, which drops the connection's own list.
void MultiDownloader::ReportFailedChunks(ADConnection* connection) {
  ADConnection::tChunkList chunks;
  connection->GetNotReportedChunk(chunks);
  SmartPointer<Session> s = session();
  for (const auto& chunk : chunks) s->ReportFailedChunk(chunk.first, chunk.second);
}

// Takes chunks from the session and starts the connection on them. eOS_Ok covers a started job as
// well as having nothing to hand out; kNothingPending is returned only when help is set and the
// session reports step 2, and tells JobDone to look for a connection to relieve.
tFWXStatus MultiDownloader::AssignJob(ADConnection* connection, bool help) {
  SmartPointer<Session> s = session();
  if (s->IsDownloadCompleted()) {
    Complete("AssignJob");
    return eOS_Ok;
  }
  if (GetState() != eMDS_Downloading) {
    Debug("MultiDownloader::AssignJob: No more downloading so no job will be assigned.");
    return eOS_Ok;
  }
  // Connections without a job; more jobs out than connections (a helped connection's job is
  // counted until it is taken back) must not wrap the count.
  tUInt16 remain_lb = static_cast<tUInt16>(_nb_job < _nbthread ? _nbthread - _nb_job : 1);
  unsigned short step = 0;
  unsigned remaining = s->get_remain_chunks_num(&step);
  // An even share for the connections without a job: with 5 connections, 2 jobs out and 100 chunks
  // left, remain_lb is 3 and n is 33. With fewer chunks than such connections, say 2 for 3, this
  // one may take both. The loop below also caps the job at kMaxJobChunks.
  unsigned n = remaining >= remain_lb ? remaining / remain_lb : remaining;
  if (help && step == 2) {
    // Counted here although nothing has started, because on this return JobDone itself tries to
    // start the connection on another's chunks.
    ++_nb_job;
    return kNothingPending;
  }
  Debug("---------------------------------\nremain_chunks_num()=" + std::to_string(remaining) +
        "!!step is " + std::to_string(step) + "\n");
  Debug("GetSUDHNb()= " + std::to_string(GetSUDHNb()) + "!!\n _nbthread= " +
        std::to_string(_nbthread) + ", remain_LB= " + std::to_string(remain_lb) +
        ", max_request_num= " + std::to_string(n) + "!!\n");
  Debug("AD " + std::to_string(connection->id()) + " will assigned " + std::to_string(n) + "!!\n");
  Debug("---------------------------------\n");
  connection->ResetChunkReqContainer();
  tUInt32 current_file = ADConnection::kNoFile;
  tUInt32 last = ADConnection::kNoChunk;
  for (unsigned i = 0; i < std::min(n, kMaxJobChunks); ++i) {
    unsigned file_id = 0;
    unsigned short chunk = 0;
    if (s->GetChunksForDownload(&file_id, &chunk) != 1) break;
    if ((current_file != ADConnection::kNoFile && file_id != current_file) ||
        (last != ADConnection::kNoChunk && chunk != last + 1)) {
      // A job is one unbroken run of chunks in one file. After chunks 4 and 5, an offered chunk 7
      // has already been taken from the session, so it is given back and the job stays 4 and 5.
      // The first chunk passes the test because both markers are still unset.
      s->ReportFailedChunk(file_id, chunk);
      break;
    }
    connection->AddToChunkReqContainer(file_id, chunk);
    current_file = file_id;
    last = chunk;
  }
  if (connection->GetChunkReqContainerSize() == 0) {
    Debug("MultiDownloader::AssignJob: No more chunk for AD " + std::to_string(connection->id()) +
          " to download found. About to terminate.");
    return eOS_Ok;
  }
  Debug("MultiDownloader::AssignJob: Assigning thread #" + std::to_string(connection->id()) +
        " to download " + std::to_string(connection->GetChunkReqContainerSize()) +
        " chunks with SUDH '" + connection->sudh() + "'.");
  tFWXStatus r = connection->StartDownload();
  ++_nb_job;
  return r;
}

// The status and the termination request reach _notifiable only if DownloadPause accepts the
// pause; otherwise nothing is signalled and the result is false.
bool MultiDownloader::PauseForFailure(tFWXStatus status) {
  if (DownloadPause(status, eMDS_Paused) != eOS_Ok) return false;
  _notifiable->AtomicSetFWXStatus(status);
  _notifiable->AtomicNotifyRequestTermination();
  return true;
}

// Drains the chunk outcomes waiting on a connection and adds them to the totals. The result is
// false only after a chunk that could not be saved, once the download has been asked to pause.
bool MultiDownloader::Collect(ADConnection* connection) {
  SmartPointer<Session> s = session();
  unsigned file_id = 0;
  unsigned short chunk = 0;
  ADConnection::ChunkResult result;
  // The connection saved each chunk into the session as it landed; here its outcome is taken.
  while (connection->GetDownloadedChunks(file_id, chunk, result)) {
    ++_nb_chunk_done;
    _bytes_done += result.size;
    tFWXStatus r = result.status;
    if (r != eOS_Ok) {
      // The unreported chunks go back to the session before the current one is released and before
      // the pause is requested.
      ReportFailedChunks(connection);
      Error("MultiDownloader::ManageDownloadingThreads: Thread #" +
            std::to_string(connection->id()) + ": Failed to save chunk (fileid=" +
            std::to_string(file_id) + ", chunkid=" + std::to_string(chunk) +
            ") on disk with reason code " + std::to_string(r) + ".");
      connection->ReleaseChunk();
      PauseForFailure(r);
      return false;
    }
    // With a pause or shutdown pending the loop stops early and still returns true; outcomes not
    // yet taken are left with the connection.
    if (_pending_pause != eOS_Unknown || _shutdown) break;
  }
  return true;
}

// Picks the connection whose remaining work the caller should take over. Connections that have not
// finished a job yet come first, and the one with the largest request container wins: of sizes 4,
// 9 and 9, the first 9. Null means nobody qualifies.
ADConnection* MultiDownloader::HelpCandidate(ADConnection* connection, tUInt16 finished) {
  ADConnection* candidate = nullptr;
  tUInt16 best = 0;
  for (ADConnection* c : _thread_list) {
    if (c == connection || _finished_jobs.count(c)) continue;
    auto size = static_cast<tUInt16>(c->GetChunkReqContainerSize());
    if (!candidate || size > best) {
      candidate = c;
      best = size;
    }
  }
  if (candidate) return candidate;
  for (const auto& entry : _finished_jobs) {
    ADConnection* c = entry.first;
    // Among connections that have finished jobs, only those behind the caller qualify: a caller
    // with 3 finished jobs may help one with 2, not one with 3. Their container must also exceed
    // kHelpThreshold, or taking over is not tried.
    if (c == connection || entry.second >= finished) continue;
    auto size = static_cast<tUInt16>(c->GetChunkReqContainerSize());
    if (size <= kHelpThreshold) continue;
    if (!candidate || size > best) {
      candidate = c;
      best = size;
    }
  }
  return candidate;
}

// False when the pass must end.
bool MultiDownloader::JobDone(ADConnection* connection, tMultiDownloaderInternalState s0) {
  if (!Collect(connection)) return false;
  auto finished = _finished_jobs.find(connection);
  if (finished == _finished_jobs.end()) {
    Debug("MultiDownloader::ManageDownloadingThreads: Thread #" + std::to_string(connection->id()) +
          ": Successfully finished job 0 at a average speed of " +
          std::to_string(connection->speed()) + " bytes/s.");
    finished = _finished_jobs.emplace(connection, 1).first;
    connection->ResetChunkReqContainer();
  } else {
    ++finished->second;
  }
  auto count = static_cast<tUInt16>(finished->second);
  // Tested before the state check below, so the end of the download is noticed even when the pass
  // began in another state.
  if (session()->IsDownloadCompleted()) {
    Complete("ManageDownloadingThreads");
    return false;
  }
  if (s0 != eMDS_Downloading) return true;
  // The finished job leaves the count first, so that AssignJob sees this connection as free when
  // it works out the share.
  if (_nb_job > 0) --_nb_job;
  if (AssignJob(connection, true) != kNothingPending) return true;
  ADConnection* helped = HelpCandidate(connection, count);
  if (!helped) return true;
  // Outcomes already waiting on the helped connection are taken before its rest is read, so they
  // enter the totals before the handover.
  if (!Collect(helped)) return false;
  ADConnection::tChunkList rest;
  helped->GetNotReportedChunk(rest);
  if (rest.empty()) return true;
  // The rest is copied before the helped connection's container is emptied, and the new owner
  // starts only after the old one has been told to shut down.
  connection->copy_task(rest);
  helped->ResetChunkReqContainer();
  Debug("MultiDownloader::ManageDownloadingThreads: Thread #" + std::to_string(connection->id()) +
        ":help " + std::to_string(helped->id()) + "to down remain data.");
  helped->Shutdown(1000);
  // A relieved connection counts as stopped just like one shut down for errors. JobFailed compares
  // the sum with _nbthread: of 5 connections, 2 relieved and 3 failed make 5 and pause the
  // download.
  ++_nb_error_stop;
  connection->StartDownload();
  return true;
}

// Returns the failed job's chunks to the session, then either retires the connection or gives it
// new work. A connection with neither a file nor a chunk set is only released, and no failure is
// counted.
bool MultiDownloader::JobFailed(ADConnection* connection, ADConnection::tADStatus status,
                                tMultiDownloaderInternalState s0) {
  if (connection->file_id() == ADConnection::kNoFile &&
      connection->chunk_index() == ADConnection::kNoChunk) {
    connection->ReleaseChunk();
    return true;
  }
  Error("MultiDownloader::ManageDownloadingThreads: Thread #" + std::to_string(connection->id()) +
        ": FAILED to download (fileid=" + std::to_string(connection->file_id()) +
        ", chunkid=" + std::to_string(connection->chunk_index()) + "). Reported status is " +
        std::to_string(status) + ".");
  ReportFailedChunks(connection);
  connection->ResetChunkReqContainer();
  // The failure count rises only for statuses held against the connection. The limit itself is
  // tolerated: the failure after kMaxCountedFailures is the one that shuts the connection down.
  if (ADConnection::counts_against_connection(status) &&
      ++_error_count[connection] > kMaxCountedFailures) {
    connection->Shutdown(1000);
    ++_nb_error_stop;
    std::cout << " stop " << std::hex << connection->id() << std::dec
              << ":reach max error shutdown! _nb_error_stop=" << _nb_error_stop << std::endl;
    Debug("----------MultiDownloader::ManageDownloadingThreads: Thread #" +
          std::to_string(connection->id()) +
          ":reach max error shutdown! _nb_error_stop=" + std::to_string(_nb_error_stop));
  } else if (s0 == eMDS_Downloading) {
    if (_nb_job > 0) --_nb_job;
    tFWXStatus r = AssignJob(connection, false);
    Debug("----------MultiDownloader::ManageDownloadingThreads: Thread #" +
          std::to_string(connection->id()) +
          ": assign job when status is >ADConnection::eADS_error, staut=" + std::to_string(status));
    if (r != eOS_Ok) return false;
  }
  // While at least one connection is not counted as stopped the pass goes on; otherwise the
  // download is paused as unreachable.
  if (_nb_error_stop < _nbthread) return true;
  std::cout << "---  _nb_error_stop=" << _nb_error_stop << ", _nbthread=" << _nbthread << std::endl;
  Debug("----------MultiDownloader::ManageDownloadingThreads: all thread error stop download!" +
        std::to_string(_nb_error_stop));
  PauseForFailure(eOS_DownloadUnreachableError);
  return false;
}

void MultiDownloader::ManageDownloadingThreads() {
  // Read once, so JobDone and JobFailed judge every connection in this pass by the same state;
  // AssignJob still reads the current one.
  tMultiDownloaderInternalState s0 = GetState();
  MutexLock hold(_thread_mutex);
  for (ADConnection* c : _thread_list) {
    tUInt32 status = c->Status();
    if (c->IsBusy()) {
      // A busy connection is not given work, but chunks it has finished in mid-job are collected
      // now, not at the end of the job.
      if (status == ADConnection::eADS_Downloading && c->DownloadedChunks() && !Collect(c)) return;
      continue;
    }
    if (status == ADConnection::eADS_Idle) {
      if (s0 == eMDS_Downloading && AssignJob(c, false) != eOS_Ok) return;
    } else if (status == ADConnection::eADS_Completed) {
      if (!JobDone(c, s0)) return;
    } else if (status >= 12 && status <= 30) {
      if (!JobFailed(c, static_cast<ADConnection::tADStatus>(status), s0)) return;
    } else if (status != 0 && status != ADConnection::eADS_Shutdown) {
      // Status 0 and eADS_Shutdown need no action. Other values that no branch takes are logged,
      // and the pass moves on to the next connection.
      Fatal("MultiDownloader::ManageDownloadingThreads: (fileid=" + std::to_string(c->file_id()) +
            ", chunkid=" + std::to_string(c->chunk_index()) +
            ") returned unexpected download status " + std::to_string(status) + " with Thread #" +
            std::to_string(c->id()) + ".");
    }
  }
}
