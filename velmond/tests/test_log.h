// Collects what the daemon logs (every level) into a file of the device root while it lives.
#pragma once

#include <cstdio>
#include <string>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_root.h"

class LogCapture {
 public:
  LogCapture() : path_(kzr_root_path("/data/velmond.log")) {
    file_ = fopen(path_.c_str(), "w+");
    kzr_oem_log_set_file(file_);
    level_ = kzr_oem_log_level.exchange(KZR_OEM_LOG_LOW);
  }
  ~LogCapture() {
    kzr_oem_log_level = level_;
    kzr_oem_log_set_file(nullptr);
    if (file_) fclose(file_);
  }
  std::string Text() {
    if (!file_) return "";
    fflush(file_);
    std::string text;
    rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, file_)) > 0) text.append(buf, n);
    return text;
  }
  bool Has(const std::string& text) { return Text().find(text) != std::string::npos; }

 private:
  std::string path_;
  FILE* file_ = nullptr;
  int32_t level_ = 0;
};
