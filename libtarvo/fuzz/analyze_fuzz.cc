// Any bytes as a server answer, in every analysis mode: no crash, no over-read; an analysed
// answer is also read as a version-check answer, for its special operations and as an
// authorisation answer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "amconnection.h"
#include "notifiable.h"
#include "priv/apppacket.h"
#include "session_manager.h"

namespace {

class Manager : public SessionManager {
 public:
  Manager() : SessionManager("no-such-repository", nullptr, "reference.db") {}
  int create_new_session(session_info*) override { return 1; }

 protected:
  Session* create_new_session_instance(session_info*) override { return nullptr; }
};

class Core : public Notifiable {
 public:
  void AtomicSetFWXStatus(tFWXStatus) override {}
  tFWXStatus AtomicGetRequestStatus() override { return eOS_Ok; }
  void AtomicNotifyRequestTermination() override {}
  SessionManager* atomic_get_session_manager() override { return &manager; }
  Manager manager;
};

// The answer readers of the connection, without its thread.
class Reader : public AMConnection {
 public:
  explicit Reader(Notifiable* core)
      : AMConnection({"127.0.0.1"}, 80, {}, 0, {}, _key, core, SmartPointer<tFWXDllEncryptInfo>(),
                     nullptr, eHTTP, false) {}
  void Read(AppPacket* answer) {
    session_info* record = nullptr;
    ReadVersionAnswer(answer, &record);
    if (record) _notifiable->atomic_get_session_manager()->remove_session_info(record);
    DecodeSpecialOperation(answer);
    ReadAuthAnswer(answer);
    pexa_special_op op;
    while (GetSpecialOp(&op) == eOS_Ok) {
    }
  }

 private:
  static inline std::string _key;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return freopen("/dev/null", "w", stdout) ? 0 : 0;  // the reader prints its failures
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool pipelined = data[0] & 1, first = data[0] & 2;
  // The analysis writes into the message and needs one zero byte after it.
  std::vector<tByte> msg(data + 1, data + size);
  msg.push_back(0);
  tFWXStatus status;
  tUInt32 location;
  AppPacket* answer = AppPacket::analyze(msg.data(), static_cast<tUInt32>(size - 1), 2, &status,
                                         &location, pipelined, first);
  if (answer) {
    static Core core;
    static Reader reader(&core);
    reader.Read(answer);
  }
  delete answer;
  return 0;
}
