#!/usr/bin/env python3
"""Lists every function of the daemon, the platform layer and the record-store tool whose result
says whether it worked and which a caller may drop: an int, bool or enum return without
[[nodiscard]]. The declarations come from clang's own view of the code (clang-query over the
build's compile_commands.json), so a macro, a typedef or a declaration split over lines is seen
as the compiler sees it. A function that returns a value rather than a status (a count, a size,
an id) says so with KZR_VALUE (kzr_result.h), which the check reads. A call through a function
pointer, a table's handler or a callable, which no attribute can mark, is held to the rule where it
is made: its int, bool or enum result dropped is listed too.

  nodiscard_check.py BUILD_DIR [SOURCE_DIR]   exit 1 and the list when any is found

With KZR_WALK_SHARE=i/n (a small machine's run, tests/helpers/kzr_test_share.h) it reads every
n-th unit from the i-th, so that n runs drawing each part read them all; KZR_FULL=1 reads all.
"""
import json
import os
import re
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

# The code whose declarations are held to the rule, and the update library's public interface.
CHECKED = (r"^/(velmond|platform|Kzrsetcookie)/(?!(.*/)?(tests|fuzz)/)"
           r"|^/libtarvo/fwx_api_wrap/fwx_api(_wrap)?\.h$")
# The translation units that bring those declarations in.
UNITS = r"^/(velmond|platform|Kzrsetcookie|libtarvo/fwx_api_wrap)/(?!(.*/)?(tests|fuzz)/)"

MATCHER = """set output diag
m functionDecl(
  isExpansionInFileMatching("^{source}/"),
  returns(anyOf(hasCanonicalType(asString("int")), hasCanonicalType(booleanType()),
                hasCanonicalType(enumType()))),
  unless(hasAttr("attr::WarnUnusedResult")),
  unless(hasAttr("attr::Annotate")),
  unless(isMain()), unless(isImplicit()), unless(isDeleted()), unless(isDefaulted()),
  unless(cxxMethodDecl(ofClass(isLambda()))),
  unless(isInstantiated())).bind("unmarked")
let dropped callExpr(
  isExpansionInFileMatching("^{source}/"),
  anyOf(unless(callee(functionDecl())),
        callee(cxxMethodDecl(anyOf(ofClass(isLambda()), ofClass(hasName("::std::function")))))),
  hasType(qualType(anyOf(isInteger(), hasCanonicalType(enumType()))))).bind("dropped")
m stmt(eachOf(compoundStmt(forEach(dropped)), caseStmt(forEach(dropped)),
              defaultStmt(forEach(dropped)), labelStmt(forEach(dropped)),
              ifStmt(hasThen(dropped)), ifStmt(hasElse(dropped)), whileStmt(hasBody(dropped)),
              doStmt(hasBody(dropped)), forStmt(hasBody(dropped)), forStmt(hasLoopInit(dropped)),
              forStmt(hasIncrement(dropped))))
"""

HIT = re.compile(r'^(/[^:]+):(\d+):(\d+): note: "(unmarked|dropped)" binds here$')
# What each kind of hit says.
KINDS = {
    "unmarked": "status result without [[nodiscard]]",
    # A pointer, a table's handler or a callable carries no [[nodiscard]] of its own: its calls
    # are held to the rule where they are made.
    "dropped": "status result of a call through a pointer or callable dropped",
}


def clang_query():
    for name in ("clang-query", "clang-query-14"):
        path = shutil.which(name)
        if path:
            return path
    sys.exit("nodiscard check: clang-query is not installed (Debian package clang-tools); "
             "tools/deps.sh installs it")


def share():
    """The run's part and parts: (0, 1) unless a share is given."""
    given = os.environ.get("KZR_WALK_SHARE", "")
    if os.environ.get("KZR_FULL", "") not in ("", "0") or not given:
        return 0, 1
    m = re.fullmatch(r"(\d+)/(\d+)", given)
    if not m or int(m.group(2)) == 0 or int(m.group(1)) >= int(m.group(2)):
        sys.exit(f"nodiscard check: KZR_WALK_SHARE={given} is not i/n with i < n")
    return int(m.group(1)), int(m.group(2))


def run_unit(tool, build, query, unit):
    out = subprocess.run([tool, "-p", build, "-f", query, unit], capture_output=True, text=True)
    if out.returncode != 0 or re.search(r"errors? generated", out.stderr):
        return unit, None, out.stderr[-2000:]
    hits = []
    lines = out.stdout.splitlines()
    for i, line in enumerate(lines):
        m = HIT.match(line)
        if m:
            text = lines[i + 1].strip() if i + 1 < len(lines) else ""
            hits.append((m.group(1), int(m.group(2)), int(m.group(3)), m.group(4), text))
    return unit, hits, None


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    source = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else
                             os.path.join(os.path.dirname(__file__), ".."))
    tool = clang_query()
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    units = sorted({e["file"] for e in entries if e["file"].startswith(source + "/")
                    and re.search(UNITS, e["file"][len(source):])})
    if not units:
        sys.exit(f"nodiscard check: no translation unit of {source} in {build}")
    part, parts = share()
    every = len(units)
    units = units[part::parts]
    query = os.path.join(build, "nodiscard_check.query")
    with open(query, "w") as f:
        f.write(MATCHER.format(source=re.sub(r"([.+*?()^$|])", r"[\1]", source)))
    found = {}
    failed = []
    with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        for unit, hits, error in pool.map(lambda u: run_unit(tool, build, query, u), units):
            if hits is None:
                failed.append((unit, error))
                continue
            for path, line, col, kind, text in hits:
                if not re.search(CHECKED, path[len(source):]):
                    continue
                found[(path, line, col)] = (kind, text)
    for unit, error in failed:
        print(f"nodiscard check: clang could not read {unit}:\n{error}", file=sys.stderr)
    for (path, line, col), (kind, text) in sorted(found.items()):
        print(f"{os.path.relpath(path, source)}:{line}:{col}: {KINDS[kind]}: {text}")
    shared = "" if parts == 1 else f" (share {part}/{parts} of {every}; KZR_FULL=1 reads all)"
    print(f"nodiscard check: {len(units)} units{shared}, {len(found)} status results that can be "
          f"dropped or are")
    sys.exit(1 if found or failed else 0)


if __name__ == "__main__":
    main()
