// Reads `ctest -N` and prints the numbers of the tests a run should start, as ctest's -I takes
// them ("0,0,0,n,..."), leaving out every case that would only start to skip (kzr_share_skips).
// Prints nothing when none is left out, so that the run takes ctest's own selection.
#include <stdio.h>

#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "kzr_test_share.h"

int main() {
  // "  Test #12: Suite.Case" with, for a parameterised case, "  # GetParam() = ..." after it.
  const std::regex line(R"(^\s*Test\s+#(\d+): (.*?)(\s+# GetParam\(\).*)?$)");
  std::vector<std::string> run;
  size_t left_out = 0;
  std::string text;
  std::smatch m;
  while (std::getline(std::cin, text)) {
    if (!std::regex_match(text, m, line)) continue;
    if (kzr_share_skips(m[2].str())) {
      ++left_out;
    } else {
      run.push_back(m[1].str());
    }
  }
  if (left_out == 0) return 0;
  std::string picks = "0,0,0";
  for (const std::string& n : run) picks += "," + n;
  std::cout << picks << "\n";
  fprintf(stderr, "%zu tests left out of this run: outside its share, or I/O-fault rows not asked for\n",
          left_out);
  return 0;
}
