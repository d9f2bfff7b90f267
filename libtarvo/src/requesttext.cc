/*
 * Builds values for request texts and checks host names and paths. The append functions assemble
 * their result in a local string and touch the output only once the whole value has passed.
 */
#include "requesttext.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <tuple>

bool append_query_value(std::string& out, std::string_view value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (char ch : value) {
    auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte == 0x7F) return false;
    // A '&' (0x26) becomes "%26": the high four bits give '2', the low four '6'. A blank is not
    // encoded here; append_query_item removes blanks beforehand.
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

bool append_query_item(std::string& out, std::string_view key, std::string_view value) {
  std::string text(value);
  std::erase(text, ' ');
  std::string item(key);
  if (!append_query_value(item, text)) return false;
  out += item;
  return true;
}

std::string field_text(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

bool is_host_name_or_ipv4(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  in_addr address;
  if (inet_pton(AF_INET, std::string(text).c_str(), &address) == 1) return true;
  size_t start = 0;
  // With <=, a trailing dot is refused: for "a." the second round starts at 2, the text's size,
  // and finds an empty label.
  while (start <= text.size()) {
    size_t end = text.find('.', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view label = text.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (char ch : label) {
      if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-') return false;
    }
    start = end + 1;
  }
  return true;
}

bool is_url_path(std::string_view text) {
  if (text.empty() || text.front() != '/') return false;
  for (char ch : text) {
    if (ch <= ' ' || ch > '~') return false;
  }
  return true;
}

// Example: 01:00 on the 2nd locally and 23:00 on the 1st in UTC give 1 - 23 = -22, and the later
// local date adds 24, which makes 2. The year is compared first, so New Year works too.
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
  // A negative number brings its own sign, so only zero and above need the '+'.
  std::snprintf(tail, sizeof(tail), offset >= 0 ? " GMT+%d" : " GMT%d", offset);
  return std::string(text) + tail;
}
