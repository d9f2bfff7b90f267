#!/usr/bin/env python3
"""The result check on a tree of its own: it must name each status function without
[[nodiscard]] (in a header, file-local, a member, behind a typedef, an enum) with every
redeclaration of it, and nothing else (marked, KZR_VALUE, void, a test's own function), and pass
once every one is marked. Lines it must name end in "// unmarked"."""
import json
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "..", "tools", "nodiscard_check.py")
RESULT_H = os.path.join(HERE, "..", "..", "platform", "root")

FILES = {
    "velmond/store.h": """#pragma once
#include <cstdint>
#include "kzr_result.h"
enum class kzr_state { kOn, kOff };
int kzr_store_write(const char* text);  // unmarked
[[nodiscard]] int kzr_store_read(char* out);
KZR_VALUE int kzr_store_count();
void kzr_store_log(const char* text);
int32_t kzr_store_sync();  // unmarked
kzr_state kzr_store_state();  // unmarked
struct kzr_store {
  bool open();  // unmarked
  [[nodiscard]] bool close();
};
""",
    "velmond/store.cc": """#include "store.h"
namespace {
bool local_check(int v) { return v > 0; }  // unmarked
[[nodiscard]] bool local_marked(int v) { return v > 1; }
}  // namespace
int kzr_store_write(const char*) { return local_check(1) && local_marked(2) ? 0 : -1; }  // unmarked
int kzr_store_read(char*) { return 0; }
int kzr_store_count() { return 3; }
void kzr_store_log(const char*) {}
int32_t kzr_store_sync() { return 0; }  // unmarked
kzr_state kzr_store_state() { return kzr_state::kOn; }  // unmarked
bool kzr_store::open() { return true; }  // unmarked
bool kzr_store::close() { return true; }
""",
    "velmond/table.cc": """#include <functional>
using kzr_cb = int (*)(int);
struct kzr_row {
  int (*handler)(int);
  bool (*ok)();
};
void kzr_run(const kzr_row& row, kzr_cb cb, const std::function<int(int)>& fn) {
  cb(1);  // dropped
  row.handler(2);  // dropped
  fn(3);  // dropped
  if (row.ok()) row.handler(4);  // dropped
  if (row.ok())
    (void)cb(9);
  else
    cb(10);  // dropped
  (void)cb(5);
  if (cb(6) != 0) return;
  if (row.ok()) return;
  while (row.ok()) (void)fn(7);
  int r = cb(8);
  (void)r;
}
""",
    "velmond/tests/helper.cc": "int helper_in_a_test() { return 0; }\n",
}


def run(root, files, share=None):
    for name, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
        with open(os.path.join(root, name), "w") as f:
            f.write(text)
    build = os.path.join(root, "build")
    os.makedirs(build)
    entries = [{"directory": build, "file": os.path.join(root, name),
                "command": f"c++ -std=c++20 -I{RESULT_H} -c {os.path.join(root, name)}"}
               for name in files if name.endswith(".cc")]
    with open(os.path.join(build, "compile_commands.json"), "w") as f:
        json.dump(entries, f)
    # The check reads every unit here unless a share is asked for, whatever share the run took.
    env = {k: v for k, v in os.environ.items() if k not in ("KZR_WALK_SHARE", "KZR_FULL")}
    if share:
        env["KZR_WALK_SHARE"] = share
    return subprocess.run([sys.executable, CHECK, build, root], capture_output=True, text=True,
                          env=env)


def named_in(out):
    return {(m.group(1), int(m.group(2)))
            for m in re.finditer(r"^(\S+?):(\d+):\d+: status result", out.stdout, re.M)}


def main():
    failures = []
    want = {(name, i + 1) for name, text in FILES.items()
            for i, line in enumerate(text.splitlines())
            if line.endswith(("// unmarked", "// dropped"))}
    with tempfile.TemporaryDirectory() as root:
        out = run(root, FILES)
        named = named_in(out)
        if out.returncode != 1 or named != want:
            failures.append(f"unmarked: exit {out.returncode} (want 1), named {sorted(named)}, "
                            f"want {sorted(want)}\n{out.stdout}{out.stderr}")
    # A small machine's share reads part of the units; the parts together name all of it.
    union = set()
    for share in ("0/2", "1/2"):
        with tempfile.TemporaryDirectory() as root:
            out = run(root, FILES, share)
            union |= named_in(out)
            if f"1 units (share {share} of 2" not in out.stdout:
                failures.append(f"share {share}: want 1 of 2 units read\n{out.stdout}{out.stderr}")
    if union != want:
        failures.append(f"shares together named {sorted(union)}, want {sorted(want)}")
    marked = {name: "\n".join(re.sub(r"(\S+\(\d+\));  // dropped$", r"(void)\1;",
                                     re.sub(r"^(\s*)(.*)  // unmarked$", r"\1[[nodiscard]] \2",
                                            line))
                              for line in text.splitlines()) + "\n"
              for name, text in FILES.items()}
    with tempfile.TemporaryDirectory() as root:
        out = run(root, marked)
        if out.returncode != 0:
            failures.append(f"all marked: exit {out.returncode}, want 0\n{out.stdout}{out.stderr}")
    for f in failures:
        print(f)
    print(f"{len(failures)} failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
