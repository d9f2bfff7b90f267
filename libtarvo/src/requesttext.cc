#include "requesttext.h"

#include <cstdio>
#include <tuple>

bool append_query_value(std::string& out, std::string_view value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (char ch : value) {
    auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte == 0x7F) return false;
    if (byte > 0x7E || ch == '&' || ch == '=' || ch == '%' || ch == '+' || ch == '#') {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    } else {
      encoded += ch;
    }
  }
  out += encoded;
  return true;
}

int date_hour_offset(const std::tm& local, const std::tm& utc) {
  int offset = local.tm_hour - utc.tm_hour;
  auto local_date = std::tie(local.tm_year, local.tm_mon, local.tm_mday);
  auto utc_date = std::tie(utc.tm_year, utc.tm_mon, utc.tm_mday);
  if (local_date > utc_date) offset += 24;
  if (local_date < utc_date) offset -= 24;
  return offset;
}

std::string date_header_value(std::time_t now) {
  std::tm local{};
  std::tm utc{};
  localtime_r(&now, &local);
  gmtime_r(&now, &utc);
  char text[100];
  std::strftime(text, sizeof(text), "%Y/%m/%d %H:%M:%S", &local);
  int offset = date_hour_offset(local, utc);
  char tail[16];
  std::snprintf(tail, sizeof(tail), offset >= 0 ? " GMT+%d" : " GMT%d", offset);
  return std::string(text) + tail;
}
