#include <gtest/gtest.h>
#include <json-c/json.h>

#include <string>
#include <string_view>
#include <vector>

#include "kzr_common/kzr_oem_web_json_text.h"

namespace {

json_object* Parsed(const char* text) { return json_tokener_parse(text); }

json_object* Ready(const char* text) { return kzr_oem_web_json_text(std::string(text)); }

// An answer's pieces make json-c's own print of it, and a ready text is not copied into the print:
// the print's parts around it are one text, and the ready text is a piece of its own. Past the
// ready texts an answer can hold apart, the rest are printed in place.
TEST(WebJsonText, PiecesMakeTheAnswersPrintWithReadyTextsHeldApart) {
  struct {
    const char* name;
    int ready;  // ready texts in the answer
  } cases[] = {{"none", 0}, {"one", 1}, {"nested", 1}, {"two", 2}, {"six", 6}};
  for (const auto& c : cases) {
    json_object* top = Parsed(R"({"jsonrpc":"2.0","id":"7"})");
    const std::string name = c.name;
    if (name == "nested") {
      json_object* result = json_object_new_object();
      json_object_object_add(result, "FileList", Ready(R"([{"name":"a\"b"},{"name":"c"}])"));
      json_object_object_add(result, "Page", json_object_new_int(0));
      json_object_object_add(top, "result", result);
    } else {
      for (int i = 0; i < c.ready; i++)
        json_object_object_add(top, ("list" + std::to_string(i)).c_str(),
                               Ready(("[" + std::to_string(i) + ",\"x\"]").c_str()));
    }
    std::vector<std::string_view> pieces;
    ASSERT_EQ(kzr_oem_web_json_pieces(top, &pieces), 0) << name;
    const std::string joined = kzr_oem_web_pieces_text(pieces);
    EXPECT_EQ(joined, json_object_to_json_string_ext(top, JSON_C_TO_STRING_PLAIN)) << name;
    json_object* back = json_tokener_parse(joined.c_str());
    EXPECT_NE(back, nullptr) << name;
    json_object_put(back);
    const size_t apart = c.ready > 4 ? 4 : static_cast<size_t>(c.ready);
    EXPECT_EQ(pieces.size(), 2 * apart + 1) << name;
    for (size_t i = 1; i + 1 < pieces.size(); i += 2)
      EXPECT_EQ(pieces[i - 1].data() + pieces[i - 1].size(), pieces[i + 1].data()) << name << i;
    json_object_put(top);
  }
}

[[nodiscard]] int FailingPrint(json_object*, printbuf*, int, int) { return -1; }

// A print that fails (memory short) is refused, whether or not the answer holds a ready text.
TEST(WebJsonText, AnswerThatCannotBePrintedIsRefused) {
  for (bool ready : {false, true}) {
    json_object* top = Parsed(R"({"id":"1"})");
    if (ready) json_object_object_add(top, "list", Ready("[1]"));
    json_object* broken = json_object_new_int(1);
    json_object_set_serializer(broken, FailingPrint, nullptr, nullptr);
    json_object_object_add(top, "broken", broken);
    std::vector<std::string_view> pieces;
    EXPECT_EQ(kzr_oem_web_json_pieces(top, &pieces), -1) << ready;
    json_object_put(top);
  }
}

}  // namespace
