// Texts of the update-master requests: query and form values, and the Date header value.
#ifndef LIBTARVO_REQUESTTEXT_H
#define LIBTARVO_REQUESTTEXT_H

#include <ctime>
#include <string>
#include <string_view>

// Appends `value` to `out` as a query or form value: '&', '=', '%', '+', '#' and bytes above 0x7E
// are percent-encoded so a value never adds a parameter, every other byte goes as it is. False,
// with `out` unchanged, when the value holds a control byte (CR, LF and the like).
bool append_query_value(std::string& out, std::string_view value);

// Appends `key` and `value` with its blanks removed, encoded as above; false as above.
bool append_query_item(std::string& out, std::string_view key, std::string_view value);

// The text of a fixed-size field: up to its first zero byte, never beyond `size`.
std::string field_text(const char* field, size_t size);

// A host name (letters, digits and '-' in dot-separated labels) or a dotted IPv4 address: what a
// server may name as a host to connect to.
bool is_host_name_or_ipv4(std::string_view text);

// An absolute URL path ("/..."): printable ASCII without blanks.
bool is_url_path(std::string_view text);

// Local hour minus UTC hour of one instant, corrected by a day when the calendar dates differ.
int date_hour_offset(const std::tm& local, const std::tm& utc);

// "YYYY/MM/DD HH:MM:SS GMT+N" (local time, hour offset from UTC) for the Date header.
std::string date_header_value(std::time_t now);

#endif  // LIBTARVO_REQUESTTEXT_H
