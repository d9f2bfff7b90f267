// The network side of the chunk-download connection: connecting (directly, through an HTTP
// proxy, or through a proxy tunnel for HTTPS), retries and proxy rotation, and the one Range
// request of a job whose answer arrives as one piece per chunk.
#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "adconnection.h"
#include "fwxwaits.h"
#include "marvunet.h"
#include "myrandom.h"
#include "myversion.h"
#include "priv/apppacket.h"
#include "strtables.h"
#include "tcpclientsocket.h"

namespace {

// What a non-blocking connect returns while it is still under way; TickConnect must not count it
// as a failure.
constexpr tUInt32 kInProgress = EINPROGRESS;
constexpr tUInt32 kMaxAttemptsPerHost = 2;  // attempts beyond the first on the first host

// A null device counts as type 0, and a type without a name is written as its number, so the text
// is complete in both cases.
std::string UserAgent(const fwx_device_info* device) {
  tFWXClientType type = device ? device->client_type : 0;
  const char* name = client_type_name(type);
  return std::string("PEXA Client v") + internal_fwx_str_version() + " " +
         (name ? name : std::to_string(type));
}

}  // namespace

// Turns a run of chunks into one inclusive byte range, leaving *range untouched on failure. With C
// for kChunkSize, first 2, count 3 and a size of 4.5 C, the start is 2 C, the last chunk starts at
// 4 C, and the end 5 C - 1 is cut to 4.5 C - 1.
bool ADConnection::chunk_range(tUInt32 first, tUInt32 count, tUInt32 size, std::string* range) {
  if (count == 0 || size == 0) return false;
  // Widened before the multiplication, since a chunk index times the chunk size can pass 32 bits.
  uint64_t start = static_cast<uint64_t>(first) * kChunkSize;
  uint64_t last_chunk_start =
      static_cast<uint64_t>(first + static_cast<uint64_t>(count) - 1) * kChunkSize;
  // The last chunk must begin inside the file. A file of exactly 4 chunks has indexes 0 to 3, so a
  // run that ends at index 4 is refused here and not shortened.
  if (last_chunk_start >= size) return false;
  uint64_t end = (static_cast<uint64_t>(first) + count) * kChunkSize - 1;
  // The end of a range is inclusive, hence size - 1; size cannot be 0 here, so the subtraction
  // does not wrap.
  if (end > size - 1u) end = size - 1u;
  char text[100] = {};
  snprintf(text, sizeof(text), "bytes=%" PRIu64 "-%" PRIu64, start, end);
  *range = text;
  return true;
}

// Gives 0 when connected at once, kInProgress when the attempt goes on, and another value on
// failure, with -1 for a socket that could not be created. TickConnect turns this value into the
// next connection state.
int ADConnection::Connect() {
  std::string sudh_host;
  tUInt32 sudh_port;
  {
    // Host and port are copied under one lock so that they belong together, and the lock is gone
    // before any network call.
    MutexLock hold(_host_mutex);
    sudh_host = _sudh;
    sudh_port = _sudh_port;
  }
  int port = _use_proxy ? _proxy_port : static_cast<int>(sudh_port);
  // Set before the socket is created, because the failure messages of TickConnect name this host
  // even when the creation throws.
  _connect_host = _use_proxy ? _proxy : sudh_host;
  // Drops the socket and MarvuNet of the previous attempt, which would otherwise be overwritten
  // and leak. It also puts the state back to eADCS_Connect, so the caller sets the new state after
  // this method returns.
  if (_client_socket) Disconnect();
  try {
    _client_socket = new TcpClientSocket(_protocol);
  } catch (const SocketException& e) {
    log(kError, "Connect", ": " + e.description());
    return -1;
  }
  _client_socket->set_thread(this);
  // A proxy cannot read HTTPS: it only relays the TLS session to the download host.
  if (_use_proxy && _protocol == eHTTPS) _client_socket->set_tunnel(sudh_host, sudh_port);
  _net = new MarvuNet(kChunkSize, 10, 2, false, this, nullptr, _log, false);
  _net->set_pipeline_mode(true);
  _net->set_socket(_client_socket);
  // Must come before connect: a blocking connect would hold the thread and keep TickConnect from
  // applying its own timeout.
  _client_socket->clear_blocking_mode();
  return _client_socket->connect(_connect_host, port);
}

// May be called when nothing is open. It leaves _nb_connect_attempt alone, so that the count
// survives the Disconnect which Connect makes between two attempts.
void ADConnection::Disconnect() {
  log(kDebug, "Disconnect", " to free obj.");
  // MarvuNet was given the socket by set_socket, so it goes before the socket does.
  delete _net;
  _net = nullptr;
  if (_client_socket) {
    _client_socket->disconnect();
    delete _client_socket;
    _client_socket = nullptr;
  }
  _connection_state = eADCS_Connect;
  _speed = 0.0;
  _remaining_chunks = 0;
  _recieve_index = 0;
  log(kDebug, "Disconnect", " free all obj  ok.");
}

// Takes the first proxy not yet marked and marks it. When all are marked it returns false and
// _proxy keeps its value.
bool ADConnection::change_proxy() {
  for (auto& [host, used] : _proxies) {
    if (used) continue;
    _proxy = host;
    used = true;
    return true;
  }
  return false;
}

// Called once every proxy has had its turn, so that a later job can go through the whole list
// again.
void ADConnection::reset_proxy_used_flag() {
  for (auto& entry : _proxies) entry.second = false;
}

void ADConnection::give_up_connecting() {
  // The next job starts with a full set of attempts on its first host.
  _nb_connect_attempt = 0;
  // Logged before the core can see the job end.
  log(kError, "TickConnect",
      ": Connection to '" + _connect_host + "' failed too many times. Aborting ... ");
  NotifyErrorWhileDownloading(eADS_ConnectFailed);
  Disconnect();
}

// After a failed attempt (already counted): another attempt, at once or after a random wait,
// with the same host, the next proxy, or none.
void ADConnection::connect_failed(bool wait) {
  // Failures 1 and 2 are retried on the same host; from failure 3 on a proxy is exchanged for the
  // next one. The count is not reset by the exchange, so each further proxy gets a single attempt.
  // Without a proxy, failure 3 ends the job.
  if (_nb_connect_attempt > kMaxAttemptsPerHost) {
    if (!_use_proxy || !change_proxy()) {
      if (_use_proxy) reset_proxy_used_flag();
      give_up_connecting();
      return;
    }
  }
  // The timeout branch asks for no wait, as the attempt has already used up its full connect time.
  if (!wait) {
    _connection_state = eADCS_Connect;
    return;
  }
  const FwxWaits& w = fwx_waits();
  // After an attempt that failed while in progress, the connect timeout is still armed on this
  // same alarm.
  cancel_alarm(kWaitAlarm);
  // The random part keeps connections that failed together from all coming back together. With a
  // spread of 0 myrandom is not called and the wait is exactly chunk_retry_wait_ms.
  tUInt32 spread = w.chunk_retry_spread_ms
                       ? static_cast<tUInt32>(myrandom(static_cast<int>(w.chunk_retry_spread_ms)))
                       : 0;
  arm_alarm(kWaitAlarm, w.chunk_retry_wait_ms + spread);
  _connection_state = eADCS_RetryWait;
}

// Runs one state per call and returns without waiting; the caller calls again until *tick changes.
// A retry leaves *tick as it was. A connection that succeeds goes through eADCS_Connected, so
// eADTS_Done is set one call later.
void ADConnection::TickConnect(tTickState* tick, tFWXStatus) {
  switch (_connection_state) {
    case eADCS_Connect: {
      // Without a configured proxy no attempt could succeed, so the job ends at once instead of
      // using up its retries.
      if (_use_proxy && _proxies.empty()) {
        log(kError, "TickConnect", ": Proxies are to be used but none is configured.");
        give_up_connecting();
        return;
      }
      int c = Connect();
      if (c == 0) {
        _connection_state = eADCS_Connected;
      } else if (c == static_cast<int>(kInProgress)) {
        // kWaitAlarm serves both as connect timeout and as retry pause; the two never overlap
        // because each belongs to its own state.
        arm_alarm(kWaitAlarm, fwx_waits().chunk_connect_timeout_ms);
        _connection_state = eADCS_Connecting;
      } else {
        // The socket is null here when its creation threw, hence the 0 in place of an error code.
        log(kDebug, "TickConnect",
            ": Last connection failed with returned value " + std::to_string(c) +
                " because of error " +
                std::to_string(_client_socket ? _client_socket->last_error_code() : 0) + ".");
        ++_nb_connect_attempt;
        log(kWarning, "TickConnect",
            ": Connection to '" + _connect_host + "' failed on attempt #" +
                std::to_string(_nb_connect_attempt) + ".");
        connect_failed(true);
      }
      return;
    }
    case eADCS_Connecting: {
      // Looked at before the socket, so an attempt that completes in the same pass as its timeout
      // still counts as failed.
      if (alarm_due(kWaitAlarm)) {
        cancel_alarm(kWaitAlarm);
        ++_nb_connect_attempt;
        log(kWarning, "TickConnect",
            ": Connection to '" + _connect_host + "' failed because of timeout after attempt #" +
                std::to_string(_nb_connect_attempt) + ".");
        connect_failed(false);
        return;
      }
      // Above 0 the attempt is still running, 0 means connected, and below 0 it has failed.
      int c = _client_socket->is_connection_completed();
      if (c > 0) return;
      if (c == 0) {
        _connection_state = eADCS_Connected;
        return;
      }
      ++_nb_connect_attempt;
      log(kWarning, "TickConnect",
          ": Connection to '" + _connect_host + "' failed with reason " + std::to_string(c) +
              " after attempt #" + std::to_string(_nb_connect_attempt) + ".");
      connect_failed(true);
      return;
    }
    case eADCS_RetryWait:
      if (alarm_due(kWaitAlarm)) {
        cancel_alarm(kWaitAlarm);
        _connection_state = eADCS_Connect;
      }
      return;
    case eADCS_Connected:
      _client_socket->notify_connection();
      // The timeout armed for eADCS_Connecting is still running after a success; left armed, it
      // would be found due by a later user of kWaitAlarm.
      cancel_alarm(kWaitAlarm);
      *tick = eADTS_Done;
      log(kDebug, "Execute", ": Successfully connected to " + _connect_host + "!");
      return;
    default:
      log(kError, "TickConnect",
          ": Impossible state for _connection_state with value " +
              std::to_string(_connection_state) + ". Disconnecting ... ");
      Disconnect();
      *tick = eADTS_Failed;
      NotifyErrorWhileDownloading(eADS_ConnectFailed);
      Disconnect();
  }
}

// Common end of a failed step. Afterwards _net is null, so callers return at once and must have
// handed back any message slot before calling this.
void ADConnection::fail_download(tTickState* tick, tADStatus status) {
  *tick = eADTS_Failed;
  NotifyErrorWhileDownloading(status);
  Disconnect();
}

// The packet and its slot in MarvuNet are given back separately. Pointers taken from the packet
// must not be used after this call.
void ADConnection::release_msg(AppPacket* packet, tUInt32 slot) {
  delete packet;
  if (_net) _net->consume_msg(slot);
}

// Builds the job's request; false when the job was refused (the step has failed).
bool ADConnection::build_request(tTickState* tick) {
  {
    // Count, file and first index are read under one lock so that they describe the same job.
    MutexLock hold(_chunk_mutex);
    // The core may have taken the job back since the step began.
    if (_chunk_req_container.empty()) {
      *tick = eADTS_Done;
      return false;
    }
    _remaining_chunks = static_cast<tUInt32>(_chunk_req_container.size());
    // One range covers the whole job, so its entries must be of one file with consecutive indexes.
    // Keys (7,4), (7,5) and (7,6) give file 7, index 4 and count 3, which asks for chunks 4 to 6.
    _file_id = _chunk_req_container.begin()->first.first;
    _chunk_index = _chunk_req_container.begin()->first.second;
  }
  SmartPointer<Session> s = session();
  std::string host = sudh();
  std::string url = s ? s->get_file_url(_file_id) : std::string();
  // Without a session the size is 0, which chunk_range refuses, so the job ends with
  // eADS_RequestError.
  tUInt32 size = s ? s->get_file_size(_file_id) : 0;
  std::string range;
  if (!chunk_range(_chunk_index, _remaining_chunks, size, &range)) {
    log(kError, "TickDownloadChunkList",
        ": file=" + std::to_string(_file_id) + " of size " + std::to_string(size) +
            " has no chunks " + std::to_string(_chunk_index) + " to " +
            std::to_string(_chunk_index + _remaining_chunks - 1) + ". Refusing the job.");
    fail_download(tick, eADS_RequestError);
    return false;
  }
  // Through a plain proxy the target names the host; through a tunnel the host is spoken to
  // directly and gets its own path.
  std::string target =
      _use_proxy && _protocol != eHTTPS ? httpheader[_protocol] + host + "/" + url : url;
  _request = new AppPacket;
  const std::pair<tUInt32, std::string> rows[] = {
      {1, target}, {9, UserAgent(_device_info)}, {10, "max-age=3600"}, {11, "*/*"}, {20, host},
      {25, range}};
  for (const auto& [row, value] : rows) {
    tFWXStatus c = _request->combine(row, value, false);
    if (c == eOS_Ok) continue;
    log(kFatal, "TickDownloadChunkList", ": combine returned " + std::to_string(c) + "!");
    // A request with a missing row must not stay behind, as send_request sends whatever _request
    // holds.
    _request = nullptr;
    fail_download(tick, eADS_LogicError);
    return false;
  }
  log(kDebug, "TickDownloadChunkList",
      "start to download file=" + std::to_string(_file_id) + "url =" + url +
          ", total chunks=" + std::to_string(_remaining_chunks) +
          ", start chunk_index =" + std::to_string(_chunk_index));
  _request->combine(0, "", true);
  log(kDebug, "TickDownloadChunkList", ": Changed sub state from 0 to 1.");
  *tick = eADTS_SendRequest;
  // Lets the first failed send of this new request be logged again.
  _send_failed = false;
  return true;
}

// Called right after the request is built, and again on later steps while the send fails. On
// failure *tick stays at eADTS_SendRequest, so the next step tries the same packet once more.
void ADConnection::send_request(tTickState* tick) {
  tUInt32 slot = 0;
  tFWXStatus s = _net->send_msg(_request.get(), &slot);
  if (s == eOS_Ok) {
    _sent_msg_index = static_cast<int>(slot);
    _send_failed = false;
    log(kDebug, "TickDownloadChunkList", ": Changed sub state from 1 to 2.");
    *tick = eADTS_WaitSent;
    // Dropped only after a successful send, since a retry needs the packet.
    _request = nullptr;
    return;
  }
  // A negative index means that nothing is on its way; wait_sent treats it as a logic error.
  _sent_msg_index = -1;
  // Only the first failure in a row is logged; otherwise each retry would add a line.
  if (_send_failed) return;
  _send_failed = true;
  log(kError, "TickDownloadChunkList",
      ": Failed to send out answer message due to error " + std::to_string(s) +
          ". Trying later ...");
}

// Waits until the slot of the request is free again, which is how a completed send shows. With
// other known statuses *tick does not change and the slot is looked at again on the next step.
void ADConnection::wait_sent(tTickState* tick, tFWXStatus r) {
  if (r == eOS_Sending) {
    log(kDebug, "TickDownloadChunkList", ":try to send msg now, msg send block");
    return;
  }
  if (_sent_msg_index < 0) {
    log(kFatal, "TickDownloadChunkList",
        ": Application Logic error as _sent_msg_index is UNDEFINED. Disconnecting ...");
    fail_download(tick, eADS_LogicError);
    return;
  }
  tNetPacketBufferStatus sent = _net->get_sent_msg_status(static_cast<tUInt32>(_sent_msg_index));
  if (sent == eNPBS_Unknown) {
    log(kFatal, "TickDownloadChunkList",
        ": Application Logic error as get_sent_msg_status(" + std::to_string(_sent_msg_index) +
            ") returned eNPBS_Unknown. Disconnecting ...");
    fail_download(tick, eADS_LogicError);
  } else if (sent == eNPBS_Free) {
    *tick = eADTS_Receive;
    // Reception starts only once the request has left completely.
    _net->set_rec_mode();
    log(kDebug, "TickDownloadChunkList", ": ChunkReq sent.");
  }
}

// Stores one piece of the answer as the next chunk of the job.
void ADConnection::store_piece(tTickState* tick, AppPacket* packet, tUInt32 slot) {
  // The piece carries no index of its own that is read here: it is taken as chunk _chunk_index, so
  // the pieces must come in the order of the job.
  MsgNode* data = packet->get_node(AppPacket::eAPFT_Packet_Data);
  if (!data) {
    log(kError, "TickDownloadChunkList",
        ": AppPacket::eAPFT_Packet_Data field cannot be found in newly received message! "
        "Ignoring.");
    // Released before fail_download, whose Disconnect deletes _net and with it the way to hand the
    // slot back.
    release_msg(packet, slot);
    fail_download(tick, eADS_MessageError);
    return;
  }
  if (data->size() > kChunkSize) {
    log(kError, "TickDownloadChunkList",
        ": chunk size (" + std::to_string(data->size()) +
            ") of received data does not have the expected value <= (" +
            std::to_string(kChunkSize) + "). Shuting down connection.");
    release_msg(packet, slot);
    Disconnect();
    NotifyErrorWhileDownloading(eADS_RequestError);
    return;
  }
  // A host that serves less than it was asked ends its piece early: that piece is not the chunk,
  // which goes back whole with the rest of the job.
  SmartPointer<Session> s = session();
  // Worked out from the file size and index rather than taken as kChunkSize, since the last chunk
  // of a file can be shorter.
  unsigned expected = s ? SessionFile::chunk_length(s->get_file_size(_file_id), _chunk_index) : 0;
  if (data->size() != expected) {
    log(kError, "TickDownloadChunkList",
        ": piece of " + std::to_string(data->size()) + " bytes for chunk " +
            std::to_string(_chunk_index) + " of file=" + std::to_string(_file_id) + " of " +
            std::to_string(expected) + " bytes. Shuting down connection.");
    release_msg(packet, slot);
    fail_download(tick, eADS_MessageError);
    return;
  }
  const tUInt32 data_size = data->size();
  bool found;
  {
    // The lock covers the lookup only, not the storing of the bytes, so the core is not held up
    // meanwhile. The job can change in that gap, which is why the entry is looked up again below.
    MutexLock hold(_chunk_mutex);
    found = _chunk_req_container.count(tChunkKey(_file_id, _chunk_index)) != 0;
  }
  // Written here, straight from the message it came in (the slot is freed after), and its digest
  // and its record follow on the session's digest rider; a restart keeps what was recorded.
  ChunkResult result{
      true,
      found ? s->AcceptDownloadedChunk(_file_id, _chunk_index, data->data(), data_size) : eOS_Ok,
      data_size};
  // Has to follow AcceptDownloadedChunk, which reads the bytes out of this packet. The result
  // holds plain values and outlives it.
  release_msg(packet, slot);
  {
    MutexLock hold(_chunk_mutex);
    log(kDebug, "TickDownloadChunkList",
        " downloaded  file=" + std::to_string(_file_id) +
            ", chunk_index =" + std::to_string(_chunk_index));
    auto entry = _chunk_req_container.find(tChunkKey(_file_id, _chunk_index));
    found = entry != _chunk_req_container.end();
    if (found) {
      // Filled in even when storing gave an error: receipt and storing status are separate values,
      // so the following pieces stay in step with their indexes.
      entry->second = result;
      --_remaining_chunks;
      ++_recieve_index;
      // The first entry not yet received is the next piece of the answer. In a job of chunks 4, 5
      // and 6, storing 4 moves _chunk_index to 5; after 6 there is none left and the index stays.
      for (const auto& [key, chunk] : _chunk_req_container) {
        if (chunk.received) continue;
        _chunk_index = key.second;
        log(kDebug, "TickDownloadChunkList",
            " get  next _chunk_index=" + std::to_string(key.second));
        break;
      }
    }
  }
  // Rung after the lock is released, so that the woken core does not run into a mutex still held
  // here.
  ring_core();
  if (!found) {
    log(kError, "TickDownloadChunkList",
        " fail to find file=" + std::to_string(_file_id) +
            ", chunk_index =" + std::to_string(_chunk_index));
    fail_download(tick, eADS_MessageError);
    return;
  }
  // The connection stays open after the last chunk; only the receive mode and the idle alarm end
  // with the job.
  if (_remaining_chunks == 0) {
    *tick = eADTS_Done;
    _net->set_idle_mode();
    cancel_alarm(kIdleAlarm);
  } else {
    log(kDebug, "TickDownloadChunkList",
        " recieve one chunk, remain  " + std::to_string(_remaining_chunks) +
            "., next _chunk_index=" + std::to_string(_chunk_index));
  }
}

void ADConnection::receive_piece(tTickState* tick, tFWXStatus r) {
  // Nothing complete has arrived yet: the state stays eADTS_Receive and the next step looks again.
  if (r == eOS_Decoding || r == eOS_ReceivedNothing || r == eOS_SslReadWouldBlock) return;
  if (r != eOS_MessageInQueue) {
    log(kError, "TickDownloadChunkList",
        ": Unexpected tick_queues result with value " + std::to_string(r) + ". Disconnecting ...");
    fail_download(tick, eADS_MessageError);
    return;
  }
  log(kInfo, "TickDownloadChunkList",
      ":this is the chunk  _recieve_index =" + std::to_string(_recieve_index));
  AppPacket* packet = nullptr;
  tUInt32 slot = 0;
  // store_piece raises _recieve_index with each stored chunk, so the last argument is true only
  // before the first one.
  tFWXStatus g = _net->get_msg(&packet, &slot, _recieve_index == 0);
  if (g == eOS_Ok) {
    store_piece(tick, packet, slot);
    return;
  }
  // Relies on the server errors being consecutive values in the enumeration. The cases differ only
  // in what is logged; all of them end the job with eADS_MessageError.
  if (g >= eOS_ServerNoSoftware && g <= eOS_ServerMiddlewareError) {
    if (g == eOS_ServerBadRequest || g == eOS_ServerInternalError ||
        g == eOS_ServerMiddlewareError) {
      tUInt32 size = 0;
      MsgNode* page = packet->get_node(AppPacket::eAPFT_Server_Error_msg);
      if (packet->scan_uint32(AppPacket::eAPFT_Server_Error_msg_size, &size) == eOS_Ok && page) {
        // The announced size is cut to the bytes really held: 500 announced with 200 present logs
        // 200, where the larger number would read past the node.
        size = size < page->size() ? size : page->size();
        log(kInfo, "TickDownloadChunkList",
            ": " + std::string(reinterpret_cast<const char*>(page->data()), size));
      } else {
        log(kError, "TickDownloadChunkList",
            ": AppPacket::eAPFT_Server_Error_msg 6 field cannot be found in newly received "
            "message! Ignoring.");
      }
    } else if (g == eOS_ServerNotRegistered) {
      log(kInfo, "TickDownloadChunkList", ":the donwload url is wrong ");
    } else if (g == eOS_ServerTimeOut) {
      log(kInfo, "TickDownloadChunkList", ": request time out");
    }
    release_msg(packet, slot);
    fail_download(tick, eADS_MessageError);
    return;
  }
  log(kFatal, "TickDownloadChunkList",
      ": MarvuNet::get_msg returned " + std::to_string(g) +
          " ,it's a bad msg format error,and was not expected to do so. Forcing disconnection,");
  // The packet pointer starts as null, so this also holds when get_msg delivered none.
  delete packet;
  // For eOS_MessageError the slot is not handed back. For other results it is, and before
  // fail_download deletes _net.
  if (g != eOS_MessageError) _net->consume_msg(slot);
  fail_download(tick, eADS_MessageError);
}

// Takes a job through building, sending, waiting for the send and receiving, one state per call,
// except that building goes straight on to a first send. The channel result r matters only while
// waiting for the send and while receiving.
void ADConnection::TickDownloadChunkList(tTickState* tick, tFWXStatus r) {
  switch (*tick) {
    case eADTS_BuildRequest:
      // An early way out for an empty job, where _net may still be null. build_request checks
      // again under its lock, because the job can be taken back in between.
      if (GetChunkReqContainerSize() == 0) {
        log(kDebug, "TickDownloadChunkList", ": no chunk assigned to download !return!.");
        *tick = eADTS_Done;
        if (_net) _net->set_idle_mode();
        cancel_alarm(kIdleAlarm);
        return;
      }
      // On false *tick already holds the outcome and _net may be gone, so no send may follow.
      if (!build_request(tick)) return;
      send_request(tick);
      return;
    case eADTS_SendRequest:
      send_request(tick);
      return;
    case eADTS_WaitSent:
      wait_sent(tick, r);
      return;
    case eADTS_Receive:
      receive_piece(tick, r);
      return;
    // Final states: further calls change nothing until the caller sets a new *tick.
    case eADTS_Done:
    case eADTS_Failed:
      return;
    default:
      log(kError, "TickDownloadChunkList",
          ": Unexpected tick_state " + std::to_string(*tick) + ". Disconnecting ...");
      fail_download(tick, eADS_LogicError);
  }
}
