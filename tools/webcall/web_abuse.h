// Clients that misuse the daemon's web socket, for tests and benchmarks: they stall (connect and
// send nothing, or only the head of a frame), flood (write requests as fast as the socket takes
// them, reading the answers or leaving them unread), or ask once and take the answer slowly
// (trickling kTrickleBytes every kTrickleMs) or not at all, or keep asking and empty their socket
// only now and then (every kBurstMs), asking again as soon as an answer came whole and on a new
// connection when theirs was closed, which keeps answers held for them all the time. The floods,
// trickles and bursts run on a thread of their own until Stop or the end of the object.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

enum class kzr_web_abuse { SILENT, HALF_FRAME, FLOOD, FLOOD_READING, TRICKLE, UNREAD, BURSTY };

// A trickle's pace: 4 KiB/s, far below the floor a web client's answers must be taken at.
constexpr size_t kTrickleBytes = 1024;
constexpr int kTrickleMs = 250;
// A bursty client's turn: it takes all its socket holds.
constexpr int kBurstMs = 300;

class kzr_web_abusers {
 public:
  // Flooders send this JSON-RPC text over and over; tricklers and unread clients send it once.
  kzr_web_abusers(std::string root, std::string flood_text);
  ~kzr_web_abusers();
  // Connects n clients of the kind and lets stalling and asking-once ones send what they send.
  // False when a connection failed.
  bool Add(kzr_web_abuse kind, int n);
  // Starts the floods (after every Add).
  void Start();
  void Stop();
  // Whole frames the flooders have written so far.
  long Sent() const { return sent_.load(); }
  // Answer bytes the bursty clients have taken so far.
  long Taken() const { return taken_.load(); }
  // Times a bursty client found its connection closed and asked again on a new one.
  long Reconnects() const { return reconnects_.load(); }
  // Stalling clients whose connection the daemon has closed.
  int StallersClosed() const;
  // Whether every client that asked once has its answer's first bytes waiting for it.
  bool AnswersBegun() const;

 private:
  struct client {
    int fd;
    kzr_web_abuse kind;
    size_t at;                                        // bytes of the current frame written
    std::chrono::steady_clock::time_point next_read;  // a trickler's or a bursty client's
    std::string in;  // a bursty client's answer bytes not yet looked at
  };
  void Flood();
  void Trickle(client* c);
  void Burst(client* c);
  int Connect(size_t len) const;
  std::string root_, frame_;
  std::vector<client> clients_;
  std::atomic<bool> stop_{false};
  std::atomic<long> sent_{0};
  std::atomic<long> taken_{0};
  std::atomic<long> reconnects_{0};
  std::thread thread_;
};
