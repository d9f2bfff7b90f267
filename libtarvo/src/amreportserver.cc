#include "amreportserver.h"

AMreportServer::AMreportServer(const std::vector<std::string>& sumasters, int sumaster_port,
                               const std::vector<std::string>& proxies, int proxy_port,
                               const std::map<std::string, std::string>& report_info_names,
                               std::string& authorization_key, Notifiable* notifiable,
                               SmartPointer<tFWXDllEncryptInfo> encrypt_info, FileLog* log,
                               tProtoclType protocol, bool use_proxy)
    : AMConnection(sumasters, sumaster_port, proxies, proxy_port, report_info_names,
                   authorization_key, notifiable, encrypt_info, log, protocol, use_proxy) {
  _class_label = "AMreportServer";
  _idle_rearm_while_notifying = true;
}

void AMreportServer::setRequestStatus(tFWXStatus status) {
  MutexLock hold(_request_status_mutex);
  _request_status = status;
}

tFWXStatus AMreportServer::getRequestStatus() {
  MutexLock hold(_request_status_mutex);
  return _request_status;
}

// The progress the update-master connection reports to the core is this connection's status.
void AMreportServer::ReportToCore(tFWXStatus status) { SetStatus(status); }

// Whatever its outcome, an ended notification frees the way for the next one: the core queues
// one only while the request status is 999.
void AMreportServer::EndRequest() { setRequestStatus(eOS_Ok); }

// Through a proxy too, the next master is taken; the proxy stays the same.
bool AMreportServer::Rotate() { return ChangeSumaster(); }

void AMreportServer::ResetUsedMarks() { ResetSumasterUsedFlag(); }
