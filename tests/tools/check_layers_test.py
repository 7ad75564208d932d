#!/usr/bin/env python3
"""Tests of scripts/check-layers: the tree passes, an upward include fails it, and so does an upward
call between objects that no include shows."""

import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
CHECK = os.path.join(ROOT, 'scripts', 'check-layers')


def run(root, *extra):
    done = subprocess.run([sys.executable, CHECK, '--root', root, *extra], capture_output=True, text=True)
    return done.returncode, done.stderr


def write(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w', encoding='utf-8') as out:
        out.write(textwrap.dedent(text))


class TheTree(unittest.TestCase):
    def test_passes(self):
        code, errors = run(ROOT)
        self.assertEqual(code, 0, errors)

    def test_an_upward_include_added_to_a_copy_fails_with_its_place(self):
        with tempfile.TemporaryDirectory() as scratch:
            shutil.copytree(os.path.join(ROOT, 'src'), os.path.join(scratch, 'src'))
            shutil.copytree(os.path.join(ROOT, 'scripts'), os.path.join(scratch, 'scripts'))
            victim = os.path.join(scratch, 'src', 'Platform', 'MemoryManager.cpp')
            with open(victim, encoding='utf-8') as source:
                lines = source.read().split('\n')
            lines.insert(1, '#include "Run/Run_Main.h"')
            with open(victim, 'w', encoding='utf-8') as out:
                out.write('\n'.join(lines))
            code, errors = run(scratch)
            self.assertEqual(code, 1)
            self.assertIn('Platform/MemoryManager.cpp:2 includes "Run/Run_Main.h"', errors)
            self.assertIn('foundation may not include shell', errors)


class Fixture(unittest.TestCase):
    """A three-layer tree: low (A), mid (B and one file exception), top (C)."""

    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)
        write(self.root, 'scripts/layers.txt', '''\
            layer low
            layer mid
            layer top
            B/B_Low.*   low   # a file exception
            *_Top.cpp   top
            A low
            B mid
            C top
            ''')
        write(self.root, 'src/A/A.h', '#pragma once\n')
        write(self.root, 'src/B/B.h', '#pragma once\n#include "A/A.h"\n')
        write(self.root, 'src/B/B_Low.h', '#pragma once\n')
        write(self.root, 'src/B/B_Top.cpp', '#include "C/C.h"\n')
        write(self.root, 'src/C/C.h', '#pragma once\n#include "B.h"\n#include "B/B.h"\n')
        write(self.root, 'src/C/B.h', '#pragma once\n')

    def allow(self, text):
        write(self.root, 'scripts/layers-allow.txt', text)

    def test_table_cases(self):
        # (file, include, passes)
        cases = [
            ('A/A.cpp', 'B/B_Low.h', True),     # a file exception lowers a header
            ('B/B_Low.cpp', 'B/B.h', False),    # and binds its own includes
            ('A/A.cpp', 'B/B.h', False),
            ('B/B.cpp', 'C/C.h', False),
            ('C/C.cpp', 'A/A.h', True),
            ('B/B_Extra_Top.cpp', 'C/C.h', True),  # a name pattern matches in any folder
            ('A/A.cpp', 'Z/Missing.h', False),  # an include that resolves nowhere
        ]
        for rel, target, passes in cases:
            with self.subTest(file=rel, include=target):
                write(self.root, 'src/' + rel, '#include "%s"\n' % target)
                code, errors = run(self.root)
                self.assertEqual(code == 0, passes, errors)
                os.remove(os.path.join(self.root, 'src', rel))

    def test_include_beside_the_file_resolves_first(self):
        # C/C.h includes "B.h": that is C/B.h beside it (top), not src/B.h.
        code, errors = run(self.root)
        self.assertEqual(code, 0, errors)

    def test_allow_list_admits_an_entry_and_refuses_a_stale_one(self):
        write(self.root, 'src/A/A.cpp', '#include "C/C.h"\n')
        self.allow('A/A.cpp -> C/C.h: the fixture needs it\n')
        self.assertEqual(run(self.root)[0], 0)
        os.remove(os.path.join(self.root, 'src', 'A', 'A.cpp'))
        code, errors = run(self.root)
        self.assertEqual(code, 1)
        self.assertIn('stale allow-list entry A/A.cpp -> C/C.h', errors)

    def test_an_entry_needs_a_reason(self):
        self.allow('A/A.cpp -> C/C.h\n')
        code, errors = run(self.root)
        self.assertEqual(code, 2)
        self.assertIn('reason', errors)

    def test_a_folder_without_a_layer_fails(self):
        write(self.root, 'src/D/D.h', '#pragma once\n#include "A/A.h"\n')
        code, errors = run(self.root)
        self.assertEqual(code, 1)
        self.assertIn('D/D.h: no layer', errors)


class Objects(unittest.TestCase):
    """The link pass over a build folder: objects compiled from a two-layer fixture tree."""

    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)
        write(self.root, 'scripts/layers.txt', 'layer low\nlayer top\nA low\nC top\n')
        # A lower header declares what a higher file defines: no include goes upward.
        write(self.root, 'src/A/A.h', '#pragma once\nint Higher();\nint Lower();\n')
        write(self.root, 'src/A/A.cpp', '#include "A/A.h"\nint Lower() { return Higher() + 1; }\n')
        write(self.root, 'src/C/C.cpp', '#include "A/A.h"\nint Higher() { return 1; }\nint Top() { return Lower(); }\n')
        for rel in ('A/A.cpp', 'C/C.cpp'):
            out = os.path.join(self.root, 'build', 'CMakeFiles', 'engine.dir', 'src', rel + '.o')
            os.makedirs(os.path.dirname(out), exist_ok=True)
            subprocess.run(['c++', '-c', '-I', os.path.join(self.root, 'src'), os.path.join(self.root, 'src', rel),
                            '-o', out], check=True)
        # Left behind by a source since deleted: not read.
        shutil.copy(os.path.join(self.root, 'build', 'CMakeFiles', 'engine.dir', 'src', 'A', 'A.cpp.o'),
                    os.path.join(self.root, 'build', 'CMakeFiles', 'engine.dir', 'src', 'A', 'Gone.cpp.o'))

    def check(self):
        return run(self.root, '--objects', os.path.join(self.root, 'build'))

    def test_an_upward_call_fails_with_both_files_and_the_symbol(self):
        self.assertEqual(run(self.root)[0], 0)  # the include pass alone sees nothing
        code, errors = self.check()
        self.assertEqual(code, 1, errors)
        self.assertIn('A/A.cpp calls Higher() of C/C.cpp: low may not call top', errors)
        self.assertNotIn('Gone', errors)
        self.assertNotIn('C/C.cpp calls', errors)  # a downward call is fine

    def test_the_link_allow_list_admits_a_pair_and_refuses_a_stale_one(self):
        write(self.root, 'scripts/layers-link-allow.txt', 'A/A.cpp -> C/C.cpp: the fixture needs it\n')
        code, errors = self.check()
        self.assertEqual(code, 0, errors)
        write(self.root, 'scripts/layers-link-allow.txt',
              'A/A.cpp -> C/C.cpp: the fixture needs it\nC/C.cpp -> A/A.cpp: downward, never upward\n')
        code, errors = self.check()
        self.assertEqual(code, 1)
        self.assertIn('stale link allow-list entry C/C.cpp -> A/A.cpp', errors)


if __name__ == '__main__':
    unittest.main()
