// modemctl [--root DIR] [--timeout SECONDS] 'JSON command': sends one command line to the modem
// simulator's control socket under the device root (--root, else $KZR_ROOT) and prints the
// answer. Exits 0 when the answer says "ok": true.
#include <json-c/json.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "modem_client.h"

namespace {

int usage() {
  fprintf(stderr, "usage: modemctl [--root DIR] [--timeout SECONDS] 'JSON command'\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* env = getenv("KZR_ROOT");
  std::string root = env ? env : "";
  double timeout = 10.0;
  const char* command = nullptr;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
      root = argv[++i];
    } else if (strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
      char* end = nullptr;
      timeout = strtod(argv[++i], &end);
      if (*end != '\0' || !(timeout > 0 && timeout < 3600)) return usage();
    } else if (!command && argv[i][0] != '-') {
      command = argv[i];
    } else {
      return usage();
    }
  }
  if (!command || strchr(command, '\n')) return usage();  // one command, one line
  std::string path = kzr_modem_ctl_path(root);
  std::string answer;
  if (kzr_modem_ctl(path, command, &answer, static_cast<int>(timeout * 1000)) != 0) {
    fprintf(stderr, "modemctl: %s: no answer\n", path.c_str());
    return 1;
  }
  printf("%s\n", answer.c_str());
  json_object* o = json_tokener_parse(answer.c_str());
  json_object* ok = nullptr;
  bool good = o && json_object_object_get_ex(o, "ok", &ok) &&
              json_object_is_type(ok, json_type_boolean) && json_object_get_boolean(ok);
  json_object_put(o);
  return good ? 0 : 1;
}
