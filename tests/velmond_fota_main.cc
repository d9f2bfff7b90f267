// velmond with the firmware-update module started beside the other modules, for whole-program
// tests of that module: the daemon's own start-up lists leave it out. Modules that are still
// shells publish nothing, so a test stands in for them: each line written to the FIFO
// "/run/velmond_ind" under the device root, "<module> <indication> [int32 ...]", is published as
// that indication with the numbers as its payload.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kzr_common/kzr_oem_framework.h"
#include "kzr_main/kzr_main.h"
#include "kzr_modules/fota/kzr_fota.h"
#include "kzr_root.h"

namespace {

void publish_line(const std::string& line) {
  std::istringstream in(line);
  int32_t module_id = 0, ind_id = 0;
  if (!(in >> module_id >> ind_id)) return;
  std::vector<int32_t> words;
  for (int32_t w; in >> w;) words.push_back(w);
  ind_data ind = {module_id, ind_id, words.empty() ? nullptr : words.data(),
                  static_cast<uint32_t>(words.size() * sizeof(int32_t))};
  kzr_oem_ind(&ind);
}

void serve_fifo(std::string path) {
  // Opened for writing too, so the reading end never sees the end of the last writer and never
  // closes: a writer that opens just as one leaves is never left without a reader (SIGPIPE).
  FILE* f = fopen(path.c_str(), "r+e");
  if (!f) return;
  char line[256];
  while (fgets(line, sizeof line, f)) publish_line(line);
  fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  const kzr_start_extra fota = {"update", kzr_oem_fota_early_init, kzr_oem_fota_init};
  int exit_status = 0;
  if (!kzr_start(argc, argv, &fota, &exit_status)) return exit_status;
  std::string fifo = kzr_root_path("/run/velmond_ind");
  unlink(fifo.c_str());
  if (mkfifo(fifo.c_str(), 0600) != 0) return 1;
  std::thread(serve_fifo, fifo).detach();
  kzr_oem_main_loop();
  return 0;
}
