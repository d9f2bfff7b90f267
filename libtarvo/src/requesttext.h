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

// Local hour minus UTC hour of one instant, corrected by a day when the calendar dates differ.
int date_hour_offset(const std::tm& local, const std::tm& utc);

// "YYYY/MM/DD HH:MM:SS GMT+N" (local time, hour offset from UTC) for the Date header.
std::string date_header_value(std::time_t now);

#endif  // LIBTARVO_REQUESTTEXT_H
