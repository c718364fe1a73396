#!/usr/bin/env python3
"""The source checks make test runs (scripts/check-layers,
scripts/check-source-lists, scripts/format), each on small trees of its own:
every rule must fail on the include or file that breaks it and pass a tree
that keeps it.

    source_checks_test.py <checkout>
"""

import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

CHECKOUT = None


def write(root, path, text=""):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", encoding="utf-8") as f:
        f.write(textwrap.dedent(text))


def run(script, *args, cwd=None):
    command = [os.path.join(CHECKOUT, "scripts", script)] + list(args)
    if script.startswith("check-"):
        command.insert(0, sys.executable)
    return subprocess.run(command, capture_output=True, text=True, cwd=cwd)


class Tree(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="source-checks-")
        self.addCleanup(shutil.rmtree, self.root)


class Layers(Tree):
    def layered_tree(self):
        # A tree that keeps every rule, pending ones included.
        write(self.root, "src/protocol/Wire.h", '#pragma once\n')
        write(self.root, "src/protocol/Wire.cpp", '#include "protocol/Wire.h"\n')
        write(self.root, "src/core/Engine.h", '#include "protocol/Wire.h"\n#include "engine/Voice.h"\n')
        write(self.root, "src/engine/Voice.h", '#include "core/Engine.h"\n#include <juce_core/juce_core.h>\n')
        write(self.root, "src/engine/effects/Echo.cpp", '#include "engine/Voice.h"\n')
        write(self.root, "src/ui/Page.h", '#include "core/Engine.h"\n')
        write(self.root, "src/presets/List.h", '#include "ui/Page.h"\n')
        write(self.root, "src/plugin/Processor.h", '#include "ui/Page.h"\n#include "presets/List.h"\n')
        write(self.root, "server/src/Store.h", '#pragma once\n')
        write(self.root, "server/src/Store.cpp", '#include "Store.h"\n#include "protocol/Wire.h"\n')
        # The server's previews play presets through the engine.
        write(self.root, "server/src/page/Preview.cpp", '#include "engine/Voice.h"\n')
        write(self.root, "tests/unit/ProcessorTest.cpp", '#include "plugin/Processor.h"\n')

    def test_a_layered_tree_passes_with_and_without_the_pending_rules(self):
        self.layered_tree()
        for extra in ([], ["--pending"]):
            result = run("check-layers", "--root", self.root, *extra)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_each_wrong_way_include_fails_and_is_named(self):
        cases = [
            # (file, include, folder named in the failure)
            ("src/protocol/Extra.cpp", "core/Engine.h", "src/core"),
            ("src/protocol/Extra.cpp", "engine/Voice.h", "src/engine"),
            ("src/core/Extra.cpp", "ui/Page.h", "src/ui"),
            ("src/core/Extra.cpp", "presets/List.h", "src/presets"),
            ("src/core/Extra.cpp", "plugin/Processor.h", "src/plugin"),
            ("src/engine/effects/Extra.cpp", "plugin/Processor.h", "src/plugin"),
            ("src/engine/Extra.cpp", "ui/Page.h", "src/ui"),
            ("server/src/Extra.cpp", "core/Engine.h", "src/core"),
            ("server/src/Extra.cpp", "presets/List.h", "src/presets"),
            ("server/src/Extra.cpp", "ui/Page.h", "src/ui"),
        ]
        for path, include, folder in cases:
            with self.subTest(path=path, include=include):
                shutil.rmtree(self.root)
                os.makedirs(self.root)
                self.layered_tree()
                write(self.root, path, '#include "%s"\n' % include)
                result = run("check-layers", "--root", self.root)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn('%s:1 includes "%s" (%s)' % (path, include, folder), result.stdout)

    def test_the_editor_and_presets_page_never_include_the_plugin(self):
        self.layered_tree()
        for path in ("src/ui/Knob.cpp", "src/presets/Row.cpp"):
            write(self.root, path, '#include "core/Engine.h"\n\n#include "plugin/Processor.h"\n')
            result = run("check-layers", "--root", self.root)
            self.assertEqual(result.returncode, 1, result.stdout)
            self.assertIn('%s:3 includes "plugin/Processor.h"' % path, result.stdout)
            os.remove(os.path.join(self.root, path))

    def test_includes_that_are_not_ours_take_no_part(self):
        self.layered_tree()
        # A framework header, a generated one and a server file of the same
        # name as a plug-in folder's file are not layer crossings.
        write(self.root, "src/protocol/Extra.cpp",
              '#include <juce_core/juce_core.h>\n#include "SolvaneFontData.h"\n#include "JucePluginDefines.h"\n')
        write(self.root, "server/src/Engine.h", '#pragma once\n')
        write(self.root, "server/src/Use.cpp", '#include "Engine.h"\n')
        result = run("check-layers", "--root", self.root, "--pending")
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_report_counts_files_lines_and_what_each_folder_includes(self):
        self.layered_tree()
        write(self.root, "src/ui/Knob.cpp", '#include "core/Engine.h"\n#include "core/Engine.h"\n// two\n// lines more\n')
        result = run("check-layers", "--root", self.root, "--report")
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = {line.split()[0]: line for line in result.stdout.splitlines()[1:]}
        ui = rows["src/ui"].split()
        # Page.h (1 line) and Knob.cpp (4 lines); three includes of core.
        self.assertEqual(ui[1:3], ["2", "5"])
        self.assertIn("Knob.cpp (4)", rows["src/ui"])
        self.assertTrue(rows["src/ui"].endswith("src/core 3"), rows["src/ui"])
        self.assertTrue(rows["src/protocol"].endswith("-"), rows["src/protocol"])
        self.assertTrue(rows["src/engine"].endswith("src/core 1"), rows["src/engine"])
        self.assertTrue(rows["server"].endswith("src/engine 1, src/protocol 1"), rows["server"])
        self.assertTrue(rows["src/plugin"].endswith("src/presets 1, src/ui 1"), rows["src/plugin"])


class SourceLists(Tree):
    def test_a_file_in_no_list_fails_and_a_listed_one_passes(self):
        write(self.root, "CMakeLists.txt", "set(CORE_SOURCES\n  src/core/Engine.cpp)\nadd_subdirectory(tests)\n")
        write(self.root, "src/core/Engine.cpp")
        write(self.root, "tests/CMakeLists.txt", "add_executable(t unit/EngineTest.cpp)\n")
        write(self.root, "tests/unit/EngineTest.cpp")
        write(self.root, "server/CMakeLists.txt", "add_library(s STATIC\n  src/Store.cpp)\n")
        write(self.root, "server/src/Store.cpp")
        self.assertEqual(run("check-source-lists", "--root", self.root).returncode, 0)

        cases = [
            "tests/unit/ForgottenTest.cpp",
            "src/core/Forgotten.cpp",
            "server/src/Forgotten.cpp",
            # Named only in a comment, or in a folder that is not above it.
            "src/ui/Commented.cpp",
            "tools/Elsewhere.cpp",
        ]
        write(self.root, "CMakeLists.txt",
              "set(CORE_SOURCES\n  src/core/Engine.cpp)\n# src/ui/Commented.cpp is not built yet\n")
        write(self.root, "tests/CMakeLists.txt", "add_executable(t unit/EngineTest.cpp Elsewhere.cpp)\n")
        for path in cases:
            write(self.root, path)
        result = run("check-source-lists", "--root", self.root)
        self.assertEqual(result.returncode, 1)
        named = sorted(line.split()[1] for line in result.stdout.splitlines())
        self.assertEqual(named, sorted(cases))


class Format(Tree):
    def setUp(self):
        super().setUp()
        os.makedirs(os.path.join(self.root, "scripts"))
        shutil.copy(os.path.join(CHECKOUT, "scripts", "format"), os.path.join(self.root, "scripts", "format"))
        shutil.copy(os.path.join(CHECKOUT, ".clang-format"), os.path.join(self.root, ".clang-format"))
        self.script = os.path.join(self.root, "scripts", "format")

    def format(self, mode):
        return subprocess.run(["bash", self.script, mode], capture_output=True, text=True, cwd="/")

    def test_check_names_the_files_that_differ_and_fix_lays_them_out(self):
        laid_out = """\
            namespace solvane
            {
            int twice (int v)
            {
                if (! (v > 0))
                    return 0;
                return (int) (v * 2.0);
            }
            } // namespace solvane
            """
        write(self.root, "src/core/Good.cpp", laid_out)
        write(self.root, "server/src/Bad.cpp", "namespace solvane {\nint twice(int v){\n  if(!(v>0))\n  return 0;\n return (int)(v*2.0); }\n}\n")
        write(self.root, "tests/unit/Bad.h", "struct A {\n  int x;\n};\n")
        # Outside the formatted folders: never touched.
        write(self.root, "build/Generated.cpp", "int  x ;\n")

        check = self.format("--check")
        self.assertEqual(check.returncode, 1, check.stdout + check.stderr)
        named = sorted(line.strip() for line in check.stdout.splitlines()[1:])
        self.assertEqual(named, ["server/src/Bad.cpp", "tests/unit/Bad.h"])

        fixed = self.format("--fix")
        self.assertEqual(fixed.returncode, 0, fixed.stderr)
        with open(os.path.join(self.root, "server/src/Bad.cpp")) as f:
            self.assertEqual(f.read(), textwrap.dedent(laid_out))
        with open(os.path.join(self.root, "build/Generated.cpp")) as f:
            self.assertEqual(f.read(), "int  x ;\n")
        again = self.format("--check")
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)

    def test_an_unknown_mode_is_refused(self):
        result = self.format("--tidy")
        self.assertEqual(result.returncode, 2)
        self.assertIn("usage", result.stderr)


if __name__ == "__main__":
    CHECKOUT = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
