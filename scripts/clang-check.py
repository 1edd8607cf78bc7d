#!/usr/bin/env python3
"""Compiles translation units of a configured build with clang 14, syntax only,
with the flags the build gives them, so that the tree keeps compiling with
clang (which the fuzz harnesses need) as well as GCC.

    scripts/clang-check.py BUILD_DIR [PATTERN]

BUILD_DIR is a configured build of any compiler (its compile_commands.json
lists the units). PATTERN, a regular expression, picks the units whose file,
or one of whose unity batch's sources, matches it (a path from the source
root, such as "fuzz/" or "core/settings/"); without it every unit of the build
is checked. QUILLO_JOBS sets how many compile at once (one per processor by
default); QUILLO_CLANG names the compiler (clang++-14).
"""
import concurrent.futures
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

# Options only GCC knows, and what writes outputs.
GCC_ONLY = {"-Wno-subobject-linkage", "-Wno-restrict"}
WITH_VALUE = {"-o", "-MF", "-MT", "-MQ"}


def sources_of(entry, root):
    """The project sources the unit compiles: a unity batch's includes, or its file."""
    path = entry["file"]
    if "/Unity/unity_" not in path:
        return [os.path.relpath(path, root)]
    sources = []
    with open(path, encoding="utf-8") as batch:
        for line in batch:
            found = re.match(r'\s*#include\s+"([^"]+)"', line)
            if found:
                sources.append(os.path.relpath(found.group(1), root))
    return sources


def clang_command(entry, clang):
    arguments = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    # Past a launcher such as ccache, to the compiler.
    while arguments and not re.search(r"(c\+\+|g\+\+|gcc|cc|clang\+\+[-0-9]*|clang[-0-9]*)$", arguments[0]):
        arguments = arguments[1:]
    is_c = entry["file"].endswith(".c")
    command = [clang.replace("clang++", "clang") if is_c else clang]
    skip = False
    for argument in arguments[1:]:
        if skip:
            skip = False
            continue
        if argument in WITH_VALUE:
            skip = True
            continue
        if argument in GCC_ONLY or argument in ("-MD", "-MMD", "-c"):
            continue
        command.append(argument)
    return command + ["-fsyntax-only"]


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    pattern = re.compile(sys.argv[2]) if len(sys.argv) == 3 else None
    clang = os.environ.get("QUILLO_CLANG", "clang++-14")
    if not shutil.which(clang):
        print(f"{clang} is not installed; scripts/install-deps.sh --test installs it", file=sys.stderr)
        return 1
    try:
        with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as database:
            entries = json.load(database)
    except OSError as error:
        print(f"No compile commands in {build}: {error}", file=sys.stderr)
        return 1
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    chosen = []
    for entry in entries:
        sources = sources_of(entry, root)
        if any(source.startswith("..") for source in sources):
            continue  # generated outside the source tree
        if pattern is None or any(pattern.search(source) for source in sources):
            chosen.append((entry, sources))
    if not chosen:
        print("No translation unit matches", file=sys.stderr)
        return 1
    jobs = int(os.environ.get("QUILLO_JOBS") or os.cpu_count() or 1)

    def check(item):
        entry, sources = item
        result = subprocess.run(clang_command(entry, clang), cwd=entry["directory"], capture_output=True, text=True)
        return sources, result

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for sources, result in pool.map(check, chosen):
            if result.returncode != 0:
                failed += 1
                print(f"clang refuses {', '.join(sources)}:\n{result.stderr}", file=sys.stderr)
    print(f"{len(chosen) - failed} of {len(chosen)} translation units compile with {clang}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
