#!/usr/bin/env python3
"""Refuses an include of a folder that a library does not depend on.

Includes name their folder from the repository root ("processor/VORLProcessor.h"), so the include path lets
every folder see every other; this check keeps the declared layers. For each file given, every quoted include
whose path names a file of the repository is taken to belong to that file's folder, which must be the
library's own folder or one of the folders it was declared to depend on. Includes without a folder (the
folder's own files, generated headers) and includes of files outside the repository are left alone.

Exit status 0 and the stamp file written when every include is allowed; 1 with one line per refused include
(file:line, the include and the allowed folders) otherwise.
"""

import argparse
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def refused_includes(root, folder, allowed, files):
    allowed = set(allowed) | {folder}
    for file in files:
        path = pathlib.Path(file)
        with open(path, encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, start=1):
                match = INCLUDE.match(line)
                if match is None:
                    continue
                included = match.group(1)
                if "/" not in included or included.startswith("."):
                    continue
                if not (root / included).is_file():
                    continue
                included_folder = pathlib.PurePosixPath(included).parent.as_posix()
                if included_folder not in allowed:
                    yield f"{path}:{number}: includes \"{included}\"", included_folder


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, type=pathlib.Path, help="the repository root")
    parser.add_argument("--library", required=True, help="the library's name, for the message")
    parser.add_argument("--folder", required=True, help="the library's folder, from the root")
    parser.add_argument("--allow", nargs="*", default=[], help="the folders of its dependencies")
    parser.add_argument("--stamp", type=pathlib.Path, help="written when every include is allowed")
    parser.add_argument("files", nargs="*")
    arguments = parser.parse_args()

    refused = list(refused_includes(arguments.root, arguments.folder, arguments.allow, arguments.files))
    if refused:
        allowed = ", ".join(sorted(set(arguments.allow) | {arguments.folder}))
        for where, included_folder in refused:
            print(
                f"{where}: {included_folder}/ is not among the dependencies of {arguments.library} ({allowed});"
                " reach it through an interface declared below, or declare the dependency if it points down",
                file=sys.stderr,
            )
        return 1
    if arguments.stamp is not None:
        arguments.stamp.parent.mkdir(parents=True, exist_ok=True)
        arguments.stamp.write_text("layers kept\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
