#include "kzr_common/kzr_oem_web_json_text.h"

#include <json-c/json.h>

#include <climits>
#include <new>

namespace {

// Where the ready texts of the answer being cut into pieces sit in its print. An answer holds one
// or two; a text past these is printed in place, as any other print does.
struct text_splices {
  static constexpr size_t kMax = 4;
  struct {
    size_t at;
    const std::string* text;
  } at[kMax];
  size_t count = 0;
};

// Set only while this thread prints an answer into pieces.
thread_local text_splices* splicing = nullptr;

[[nodiscard]] int json_text_print(json_object* jso, printbuf* pb, int, int) {
  const auto* text = static_cast<const std::string*>(json_object_get_userdata(jso));
  if (splicing && splicing->count < text_splices::kMax) {
    splicing->at[splicing->count++] = {static_cast<size_t>(printbuf_length(pb)), text};
    return 0;
  }
  return printbuf_memappend(pb, text->data(), static_cast<int>(text->size())) < 0 ? -1 : 0;
}

void json_text_free(json_object*, void* text) { delete static_cast<std::string*>(text); }

}  // namespace

json_object* kzr_oem_web_json_text(std::string&& text) {
  if (text.size() > INT_MAX) return nullptr;  // more than a printbuf can take
  json_object* value = json_object_new_string("");
  auto* held = value ? new (std::nothrow) std::string(std::move(text)) : nullptr;
  if (!held) {
    json_object_put(value);
    return nullptr;
  }
  json_object_set_serializer(value, json_text_print, held, json_text_free);
  return value;
}

int kzr_oem_web_json_pieces(json_object* top, std::vector<std::string_view>* pieces) {
  text_splices splices;
  splicing = &splices;
  size_t len = 0;
  const char* printed = json_object_to_json_string_length(top, JSON_C_TO_STRING_PLAIN, &len);
  splicing = nullptr;
  if (!printed) return -1;
  const std::string_view print(printed, len);
  pieces->clear();
  pieces->reserve(2 * splices.count + 1);
  size_t from = 0;
  for (size_t i = 0; i < splices.count; i++) {
    pieces->push_back(print.substr(from, splices.at[i].at - from));
    pieces->push_back(*splices.at[i].text);
    from = splices.at[i].at;
  }
  pieces->push_back(print.substr(from));
  return 0;
}

std::string kzr_oem_web_pieces_text(const std::vector<std::string_view>& pieces) {
  std::string text;
  for (std::string_view piece : pieces) text.append(piece);
  return text;
}
