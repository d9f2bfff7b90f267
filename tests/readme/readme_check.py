#!/usr/bin/env python3
"""Keeps README.md true of the tree: every command it shows names a program that exists and takes
the flags and variables given to it, every variable it names is read by the code, and every
relative link of the README and docs/*.md resolves.

  readme_check.py SOURCE_DIR BINARY_DIR commands|variables|links

Commands are run only in their cheapest form: the built clients against an empty root (no daemon,
so they end at the connect), a script that prints its usage when called without arguments; scripts
that install and build (run.sh, test.sh) are read, not run."""

import os
import re
import shlex
import subprocess
import sys
import tempfile

# Programs of the machine the README may show; only their names are checked (they are installed).
EXTERNAL = {"cmake", "ctest", "valgrind"}
# Built clients run with the README's own arguments against an empty root: without a daemon they
# end at the connect with 1; a refusal of the arguments is their usage, with 2.
CLIENTS = {"webcall", "modemctl"}
CLIENT_NO_DAEMON = 1
# Scripts that print their usage, naming every flag, when called with these arguments.
SCRIPT_USAGE = {"tools/stress.sh": []}
USAGE_EXIT = 2
BUILT_PREFIXES = ("build/bin/", "build-rel/bin/")
PROGRAM_PREFIXES = ("./", "tools/") + BUILT_PREFIXES
ASSIGNMENT = re.compile(r"^([A-Z_][A-Z0-9_]*)=")


def code_texts(markdown):
    """Every code span and every indented code block line."""
    texts = []
    for line in markdown.splitlines():
        if line.startswith("    ") and line.strip():
            texts.append(line.strip())
    prose = "\n".join(l for l in markdown.splitlines() if not l.startswith("    "))
    texts += re.findall(r"`([^`\n]+)`", prose)
    return texts


def commands(markdown):
    """(assignments, program, args) for each code text that runs a program of this tree or an
    external one; a comment after # is dropped."""
    found = []
    for text in code_texts(markdown):
        for part in text.split("&&"):
            try:
                words = shlex.split(part, comments=True)
            except ValueError:
                continue
            assigned = []
            while words and ASSIGNMENT.match(words[0]):
                assigned.append(ASSIGNMENT.match(words[0]).group(1))
                words = words[1:]
            if not words:
                continue
            if words[0] in EXTERNAL or words[0].startswith(PROGRAM_PREFIXES):
                found.append((assigned, words[0], words[1:]))
    return found


def cmake_targets(src):
    targets = set()
    for top, dirs, files in os.walk(src):
        dirs[:] = [d for d in dirs if not d.startswith(("build", "."))]
        if "CMakeLists.txt" in files:
            text = open(os.path.join(top, "CMakeLists.txt")).read()
            targets |= set(re.findall(r"add_executable\(\s*([\w-]+)", text))
            targets |= set(re.findall(r"kzr_(?:add_gtest|program_test)\(\s*([\w-]+)", text))
    return targets


def script_text(src, script):
    """The script's code without comments, with the files it sources."""
    lines = []
    for line in open(os.path.join(src, script)).read().splitlines():
        if line.lstrip().startswith("#"):
            continue
        lines.append(line)
        sourced = re.match(r"\s*\.\s+(\S+)", line)
        if sourced:
            lines.append(script_text(src, sourced.group(1)))
    return "\n".join(lines)


def reads_variable(code, name):
    return re.search(r"\$\{?" + name + r"\b", code) is not None


def check_commands(src, build):
    readme = open(os.path.join(src, "README.md")).read()
    shown = commands(readme)
    problems = []
    targets = cmake_targets(src)
    flags_shown = set()
    for assigned, program, args in shown:
        flags = [a for a in args if a.startswith("--")]
        flags_shown |= {f.split("=")[0] for f in flags}
        what = " ".join([program] + args)
        # A built program given to another (valgrind's, a bench's daemon) must be built too.
        for arg in args:
            if arg.startswith(BUILT_PREFIXES) and os.path.basename(arg) not in targets:
                problems.append(f"{what}: no CMake target builds {os.path.basename(arg)}")
        if program in EXTERNAL:
            continue
        name = os.path.basename(program)
        if program.startswith(BUILT_PREFIXES):
            if name not in targets:
                problems.append(f"{what}: no CMake target builds {name}")
                continue
            if name in CLIENTS:
                problems += run_client(build, name, args, what)
            continue
        # A script of the tree.
        path = os.path.join(src, program)
        if not os.access(path, os.X_OK):
            problems.append(f"{what}: {program} is not an executable file of the tree")
            continue
        code = script_text(src, program)
        for flag in flags:
            if flag.split("=")[0] not in code:
                problems.append(f"{what}: {program} does not take {flag}")
        for name_ in assigned:
            if not reads_variable(code, name_):
                problems.append(f"{what}: {program} does not read {name_}")
        if program in SCRIPT_USAGE:
            problems += run_script_usage(src, program, flags, what)
    # A flag named alone in the prose belongs to a command shown or to a client's usage.
    usages = "".join(client_usage(build, c) for c in CLIENTS)
    for span in set(re.findall(r"`(--[a-z][a-z-]*)`", readme)):
        if span not in flags_shown and span not in usages:
            problems.append(f"`{span}`: no command the README shows takes it")
    return problems


def client_usage(build, name):
    run = subprocess.run([os.path.join(build, "bin", name)], capture_output=True, text=True,
                         timeout=60)
    return run.stdout + run.stderr


def run_client(build, name, args, what):
    """The README's arguments, the root an empty folder: the client must get as far as the
    connect."""
    with tempfile.TemporaryDirectory() as root:
        argv = list(args)
        for i, a in enumerate(argv[:-1]):
            if a == "--root":
                argv[i + 1] = root
        env = dict(os.environ, KZR_ROOT=root)
        run = subprocess.run([os.path.join(build, "bin", name)] + argv, capture_output=True,
                             text=True, timeout=60, env=env)
    if run.returncode != CLIENT_NO_DAEMON:
        return [f"{what}: exit {run.returncode} without a daemon, not {CLIENT_NO_DAEMON} "
                f"(its arguments refused?): {run.stderr.strip()}"]
    return []


def run_script_usage(src, program, flags, what):
    run = subprocess.run([os.path.join(src, program)] + SCRIPT_USAGE[program],
                         capture_output=True, text=True, timeout=60)
    out = run.stdout + run.stderr
    problems = []
    if run.returncode != USAGE_EXIT or "usage:" not in out:
        problems.append(f"{program} without arguments: exit {run.returncode}, no usage: {out}")
    for flag in flags:
        if flag not in out:
            problems.append(f"{what}: the usage of {program} does not name {flag}")
    return problems


def source_files(src):
    for top, dirs, files in os.walk(src):
        dirs[:] = [d for d in dirs if not d.startswith(("build", ".", "run", "stress-logs"))]
        for f in files:
            if f.endswith(".md"):
                continue
            path = os.path.join(top, f)
            try:
                yield path, open(path, encoding="utf-8").read()
            except (UnicodeDecodeError, OSError):
                continue


def check_variables(src, build):
    readme = open(os.path.join(src, "README.md")).read()
    named = set(re.findall(r"\bKZR_[A-Z0-9_]+\b", readme))
    sources = list(source_files(src))
    problems = []
    for name in sorted(named):
        if name.endswith("_SEED"):
            # A test's own seed, or the run's (the share test.sh draws).
            pattern = re.compile(r'kzr_test_seed\("' + name + r'"\)|\$\{' + name + r':-')
            where = "no test or test script draws its seed from it"
        else:
            pattern = re.compile(r"\b" + name + r"\b")
            where = "no source, script or CMake file names it"
        if not any(pattern.search(text) for _, text in sources):
            problems.append(f"{name}: {where}")
    return problems


def check_links(src, build):
    pages = [os.path.join(src, "README.md")]
    docs = os.path.join(src, "docs")
    pages += sorted(os.path.join(docs, f) for f in os.listdir(docs) if f.endswith(".md"))
    problems = []
    for page in pages:
        text = open(page).read()
        for target in re.findall(r"\]\(([^)\s]+)\)", text):
            if re.match(r"[a-z]+:", target) or target.startswith("#"):
                continue
            path = os.path.normpath(os.path.join(os.path.dirname(page), target.split("#")[0]))
            if not os.path.exists(path):
                problems.append(f"{os.path.relpath(page, src)}: link {target} leads nowhere")
    return problems


CHECKS = {"commands": check_commands, "variables": check_variables, "links": check_links}


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in CHECKS:
        print(__doc__, file=sys.stderr)
        return 2
    src, build, check = sys.argv[1:]
    problems = CHECKS[check](os.path.abspath(src), os.path.abspath(build))
    for p in problems:
        print(p)
    print(f"{check}: {len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
