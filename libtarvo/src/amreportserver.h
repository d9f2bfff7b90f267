// The report-server connection: a second connection to the update masters that carries only
// status notifications, so they never wait behind a version check or an authorisation. It tells
// the core nothing directly: outcomes are its status and its request status.
#ifndef LIBTARVO_AMREPORTSERVER_H
#define LIBTARVO_AMREPORTSERVER_H

#include "amconnection.h"

class AMreportServer : public AMConnection {
 public:
  AMreportServer(const std::vector<std::string>& sumasters, int sumaster_port,
                 const std::vector<std::string>& proxies, int proxy_port,
                 const std::map<std::string, std::string>& report_info_names,
                 std::string& authorization_key, Notifiable* notifiable,
                 SmartPointer<tFWXDllEncryptInfo> encrypt_info, FileLog* log, tProtoclType protocol,
                 bool use_proxy);

  // 999 when no notification is pending; the core sets 80 when it queues one.
  void setRequestStatus(tFWXStatus status);
  tFWXStatus getRequestStatus();

 protected:
  void ReportToCore(tFWXStatus status) override;
  void EndRequest() override;
  bool Rotate() override;
  void ResetUsedMarks() override;

 private:
  tFWXStatus _request_status = eOS_Ok;
  Mutex _request_status_mutex;
};

#endif  // LIBTARVO_AMREPORTSERVER_H
