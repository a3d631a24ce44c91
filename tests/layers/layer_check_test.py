#!/usr/bin/env python3
"""The layer check on tiny trees made here: the script alone, and a project built with cmake/Layers.cmake."""

import argparse
import pathlib
import subprocess
import sys
import tempfile
import textwrap
import unittest

ARGUMENTS = None


def write_tree(root, files):
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(textwrap.dedent(text))


class CheckScript(unittest.TestCase):
    # A lower and an upper folder, and a file of the lower one with the include of each case.
    CASES = [
        ("own folder", '#include "low/Own.h"', True),
        ("a folder below", '#include "base/Base.h"', True),
        ("the folder above", '#include "high/High.h"', False),
        ("a nested folder above", '#include "high/inner/Inner.h"', False),
        ("the folder above, spaced", '  #  include "high/High.h"', False),
        ("a bare name", '#include "Own.h"', True),
        ("a file outside the tree", '#include "osc/OscTypes.h"', True),
        ("a system header", "#include <high/High.h>", True),
        ("a relative path", '#include "../high/High.h"', True),
    ]

    def run_check(self, root, files):
        return subprocess.run(
            [sys.executable, ARGUMENTS.script, "--root", str(root), "--library", "vorl_low", "--folder", "low",
             "--allow", "base", "--stamp", str(root / "stamp"), "--", *[str(root / f) for f in files]],
            capture_output=True, text=True)

    def test_cases(self):
        for name, include, allowed in self.CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                root = pathlib.Path(folder)
                write_tree(root, {
                    "base/Base.h": "#pragma once\n",
                    "low/Own.h": "#pragma once\n",
                    "high/High.h": "#pragma once\n",
                    "high/inner/Inner.h": "#pragma once\n",
                    "low/Low.cpp": f"// a file of the lower layer\n{include}\n",
                })
                result = self.run_check(root, ["low/Own.h", "low/Low.cpp"])
                self.assertEqual(result.returncode == 0, allowed, result.stderr)
                self.assertEqual((root / "stamp").exists(), allowed)
                if not allowed:
                    self.assertIn("Low.cpp:2: includes", result.stderr)
                    self.assertIn("is not among the dependencies of vorl_low (base, low)", result.stderr)

    def test_every_refused_include_is_named(self):
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            write_tree(root, {
                "high/High.h": "#pragma once\n",
                "high/Other.h": "#pragma once\n",
                "low/Low.h": '#pragma once\n#include "high/High.h"\n',
                "low/Low.cpp": '#include "low/Low.h"\n#include "high/Other.h"\n',
            })
            result = self.run_check(root, ["low/Low.h", "low/Low.cpp"])
            self.assertEqual(result.returncode, 1)
            self.assertIn('Low.h:2: includes "high/High.h"', result.stderr)
            self.assertIn('Low.cpp:2: includes "high/Other.h"', result.stderr)


class LayeredBuild(unittest.TestCase):
    """A two-layer project declared as the real ones are: its build links through the chain while the layers
    are kept, and fails once the lower layer includes the upper one."""

    KEPT = '#include "lower/Lower.h"\nint lower() { return 1; }\n'
    UPWARD = '#include "lower/Lower.h"\n#include "upper/Upper.h"\nint lower() { return 1; }\n'

    def test_an_upward_include_fails_the_build(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        root = pathlib.Path(folder.name)
        write_tree(root, {
            "CMakeLists.txt": f"""\
                cmake_minimum_required(VERSION 3.22)
                project(layered CXX)
                include("{ARGUMENTS.layers_cmake}")
                add_subdirectory(lower)
                add_subdirectory(upper)
                """,
            "lower/CMakeLists.txt": """\
                add_library(lower OBJECT Lower.cpp)
                target_include_directories(lower PUBLIC "${PROJECT_SOURCE_DIR}")
                vorl_declare_layer(lower FOLDER lower)
                """,
            "upper/CMakeLists.txt": """\
                add_library(upper OBJECT Upper.cpp)
                target_link_libraries(upper PUBLIC lower)
                vorl_declare_layer(upper FOLDER upper DEPENDS lower)
                add_executable(program Main.cpp)
                vorl_link_layers(program upper)
                """,
            "lower/Lower.h": "#pragma once\nint lower();\n",
            "lower/Lower.cpp": self.KEPT,
            "upper/Upper.h": "#pragma once\nint upper();\n",
            "upper/Upper.cpp": '#include "upper/Upper.h"\n#include "lower/Lower.h"\nint upper() { return lower() + 1; }\n',
            "upper/Main.cpp": '#include "upper/Upper.h"\nint main() { return upper() == 2 ? 0 : 1; }\n',
        })
        build = root / "build"
        configured = subprocess.run([ARGUMENTS.cmake, "-S", str(root), "-B", str(build)], capture_output=True,
                                    text=True)
        self.assertEqual(configured.returncode, 0, configured.stdout + configured.stderr)

        kept = subprocess.run([ARGUMENTS.cmake, "--build", str(build)], capture_output=True, text=True)
        self.assertEqual(kept.returncode, 0, kept.stdout + kept.stderr)
        self.assertEqual(subprocess.run([str(build / "upper" / "program")]).returncode, 0)

        (root / "lower" / "Lower.cpp").write_text(self.UPWARD)
        upward = subprocess.run([ARGUMENTS.cmake, "--build", str(build)], capture_output=True, text=True)
        self.assertNotEqual(upward.returncode, 0)
        self.assertIn('Lower.cpp:2: includes "upper/Upper.h"', upward.stdout + upward.stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--layers-cmake", required=True)
    parser.add_argument("--cmake", required=True)
    ARGUMENTS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
