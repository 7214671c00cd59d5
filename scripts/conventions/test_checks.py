#!/usr/bin/env python3
"""Tests of scripts/check-conventions: each check passes on a copy of the tree and fails
once a fault of its kind is planted in the copy, naming the file and line of the fault.

    scripts/conventions/test_checks.py [--root TREE]
"""
import argparse
import contextlib
import importlib.machinery
import importlib.util
import io
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def load_checks():
    loader = importlib.machinery.SourceFileLoader("check_conventions", os.path.join(ROOT, "scripts", "check-conventions"))
    spec = importlib.util.spec_from_loader(loader.name, loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


checks = load_checks()
COPIED_SUFFIXES = (".cpp", ".h", ".inc", ".rc", ".txt", ".cmake")


class TreeCopy:
    """The tree's sources, hard-linked into a temporary folder; a planted file is written
    anew (its link broken first), so the tree itself never changes."""

    def __init__(self, source):
        self.root = tempfile.mkdtemp(prefix="kelm-conventions-")
        for top in checks.TOP_FOLDERS + ("scripts",):
            for folder, dirs, files in os.walk(os.path.join(source, top)):
                dirs[:] = [d for d in dirs if not d.startswith(".") and not d.startswith("build")]
                for name in files:
                    if not name.endswith(COPIED_SUFFIXES):
                        continue
                    path = os.path.join(folder, name)
                    target = os.path.join(self.root, os.path.relpath(path, source))
                    os.makedirs(os.path.dirname(target), exist_ok=True)
                    self.link(path, target)
        self.link(os.path.join(source, "CMakeLists.txt"), os.path.join(self.root, "CMakeLists.txt"))

    @staticmethod
    def link(path, target):
        try:
            os.link(path, target)
        except OSError:  # another file system
            shutil.copyfile(path, target)

    def write(self, path, text):
        target = os.path.join(self.root, path)
        if os.path.exists(target):
            os.unlink(target)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "w") as f:
            f.write(text)

    def append(self, path, text):
        with open(os.path.join(self.root, path)) as f:
            old = f.read()
        self.write(path, old + text)

    def run(self, check, **options):
        """The faults the check reports on the copy."""
        with contextlib.redirect_stdout(io.StringIO()):
            return checks.run_checks(self.root, [check], 2, **options)

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class ChecksTest(unittest.TestCase):
    source = ROOT

    def setUp(self):
        # Each test plants into a fresh copy of the files it touches.
        self.tree = TreeCopy(self.source)

    def tearDown(self):
        self.tree.remove()

    def assertFinds(self, faults, *needles):
        self.assertTrue(faults, "the planted fault was not found")
        text = "\n".join(faults)
        for needle in needles:
            self.assertIn(needle, text)

    def test_an_include_that_climbs_a_layer_is_refused(self):
        self.assertEqual(self.tree.run("layers"), [])
        self.tree.append("lib/book/CHrdList.cpp", '\n#include "app/shell/CMyView.h"\n')
        self.assertFinds(self.tree.run("layers"), "lib/book/CHrdList.cpp:", "app/shell/CMyView.h", "a layer above")

    def test_the_dialogs_may_not_reach_the_frame_but_the_frame_may_reach_the_dialogs(self):
        self.tree.append("app/shell/CMyDoc.cpp", '\n#include "app/dialogs/BookDialogs.h"\n')
        self.assertEqual(self.tree.run("layers"), [])
        self.tree.append("app/dialogs/BookDialogs.cpp", '\n#include "app/shell/MainFrm.h"\n')
        self.assertFinds(self.tree.run("layers"), "app/dialogs/BookDialogs.cpp:", "app/shell/MainFrm.h")

    def test_a_header_that_needs_another_first_does_not_compile_alone(self):
        cache = tempfile.mkdtemp(prefix="kelm-headers-cache-")
        os.environ["KELM_CONVENTIONS_CACHE"] = cache
        try:
            self.tree.write("app/speakui/PlantedHost.h",
                            '#pragma once\n#include "platform/WinTypes.h"\nstruct Host { HACCEL table; };\n')
            self.tree.write("app/speakui/PlantedWhole.h",
                            '#pragma once\n#include "platform/res/Resource.h"\nstruct Whole { HACCEL table; };\n')
            faults = self.tree.run("headers", headers_under="app/speakui/Planted")
            self.assertFinds(faults, "app/speakui/PlantedHost.h", "does not compile alone")
            self.assertNotIn("PlantedWhole.h", "\n".join(faults))
        finally:
            del os.environ["KELM_CONVENTIONS_CACHE"]
            shutil.rmtree(cache, ignore_errors=True)

    def test_a_plugin_id_written_as_a_number_in_the_program_is_refused(self):
        self.assertEqual(self.tree.run("plugin-ids"), [])
        allowed = ("constexpr UINT kMask = 0x3FF;  // hex: a mask, never an id\n"
                   "constexpr UINT kKilobyte = 1024;\n"
                   'const char* const kText = "61597";\n')
        self.tree.append("app/shell/CMyView.cpp", allowed)
        self.assertEqual(self.tree.run("plugin-ids"), [])
        self.tree.append("app/shell/CMyView.cpp", "constexpr UINT kStop = 61597;\n")
        self.assertFinds(self.tree.run("plugin-ids"), "app/shell/CMyView.cpp:", "IDS_STATUS_STOP")

    def test_a_line_ending_in_a_trace_text_or_a_direct_debugger_call_is_refused(self):
        self.assertEqual(self.tree.run("trace"), [])
        self.tree.append("lib/book/CHrdList.cpp",
                         'void PlantedTrace() { kelm::platform::TraceFormat("list %d\\r\\n", 1); }\n')
        self.assertFinds(self.tree.run("trace"), "lib/book/CHrdList.cpp:", "ends in a line ending")
        self.tree.write("lib/audio/PlantedDebug.cpp", 'void Planted() { OutputDebugStringA("direct"); }\n')
        self.assertFinds(self.tree.run("trace"), "lib/audio/PlantedDebug.cpp:1:", "calls OutputDebugStringA")
        self.tree.write("platform/PlantedSink.cpp", 'void Sink() { OutputDebugStringA("the platform may"); }\n')
        self.assertNotIn("platform/PlantedSink.cpp", "\n".join(self.tree.run("trace")))

    def test_a_member_whose_prefix_names_another_type_is_refused(self):
        self.assertEqual(self.tree.run("names"), [])
        fine = ("struct Fine {\n    bool m_bOpen = false;\n    std::atomic<DWORD> m_dwCount{0};\n"
                "    char m_szName[16];\n    std::unique_ptr<int> m_pOwned;\n    int m_playedFrames = 0;\n};\n")
        self.tree.write("lib/disc/PlantedFine.h", fine)
        self.assertEqual(self.tree.run("names"), [])
        cases = [("int m_bDone = 0;", "m_bDone"), ("std::atomic<int> m_bCancel{0};", "m_bCancel"),
                 ("size_t m_iCount = 0;", "m_iCount"), ("HMENU m_pMenu = nullptr;", "m_pMenu"),
                 ("std::string m_szName;", "m_szName")]
        for declaration, name in cases:
            with self.subTest(declaration):
                self.tree.write("lib/disc/PlantedNames.h", "struct Planted {\n    " + declaration + "\n};\n")
                self.assertFinds(self.tree.run("names"), "lib/disc/PlantedNames.h:2:", name)

    def test_a_name_the_design_gives_passes_whatever_its_type(self):
        self.tree.write("lib/disc/PlantedNames.h", "struct Planted {\n    BYTE m_bExeCmd = 0;\n};\n")
        self.assertEqual(self.tree.run("names"), [])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=ROOT)
    args, rest = parser.parse_known_args()
    ChecksTest.source = os.path.abspath(args.root)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=1)


if __name__ == "__main__":
    main()
