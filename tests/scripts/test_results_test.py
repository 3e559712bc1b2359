#!/usr/bin/env python3
"""scripts/test-results.py on small JUnit files of the shapes each runner writes: what it counts
as passed, failed and skipped, and the skip lines it prints.

    test_results_test.py SOURCE_DIR
"""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(sys.argv.pop(1) if len(sys.argv) > 1 else ".", "scripts", "test-results.py")

# ctest's own file: a test whose program is missing or whose fixture failed is "notrun" with a
# <skipped> element, as a real skip is; only the messages tell them apart.
CTEST = """<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="5" failures="0" disabled="0" skipped="4" hostname="" time="0">
  <testcase name="missing" classname="missing" time="0" status="notrun">
    <skipped message="Unable to find executable"/>
    <system-out>Unable to find executable: /nonexistent/prog</system-out>
  </testcase>
  <testcase name="needs_fixture" classname="needs_fixture" time="0" status="notrun">
    <skipped message="Fixture dependency failed"/>
    <system-out>Failed test dependencies: setup</system-out>
  </testcase>
  <testcase name="Suite.SkipsByOutput" classname="Suite.SkipsByOutput" time="0.1" status="notrun">
    <skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
    <system-out>tests/x_test.cpp:12: Skipped
no display here

[  SKIPPED ] 1 test</system-out>
  </testcase>
  <testcase name="skips_by_status" classname="skips_by_status" time="0.1" status="notrun">
    <skipped message="SKIP_RETURN_CODE=77"/>
    <system-out>SKIPPED: no sound device</system-out>
  </testcase>
  <testcase name="ok" classname="ok" time="0.1" status="run"><system-out></system-out></testcase>
</testsuite>
"""

# GoogleTest's own file (the ThreadSanitizer stage): the case's name without its suite, and the
# skip message starting with the file and line.
GTEST = """<?xml version="1.0" encoding="UTF-8"?>
<testsuites tests="2" failures="0" disabled="0" errors="0" time="0.1" name="AllTests">
  <testsuite name="VoiceRoom" tests="2" failures="0" disabled="0" skipped="1" errors="0" time="0.1">
    <testcase name="JoinsTheRoom" file="/home/u/kelo/tests/voice_room/room_test.cpp" line="40" status="run" result="skipped" time="0" classname="VoiceRoom">
      <skipped message="/home/u/kelo/tests/voice_room/room_test.cpp:41&#x0A;no network namespace here&#x0A;"><![CDATA[/home/u/kelo/tests/voice_room/room_test.cpp:41
no network namespace here
]]></skipped>
    </testcase>
    <testcase name="Leaves" status="run" result="completed" time="0" classname="VoiceRoom"/>
  </testsuite>
</testsuites>
"""

# ctest's file of a run with failures: the message is often empty (the output has the reason), a
# test with DISABLED set (GoogleTest's DISABLED_ cases) is "disabled" with neither <skipped> nor
# <failure>, and the name of a parameterised case holds what its parameter printed.
CTEST_FAILED = """<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="4" failures="3" disabled="1" skipped="0" hostname="" time="1">
  <testcase name="Json.Parses" classname="Json.Parses" time="0.01" status="fail">
    <failure message=""/>
    <system-out>tests/core/json_test.cpp:3: Failure
Expected equality</system-out>
  </testcase>
  <testcase name="needs_output" classname="needs_output" time="0.01" status="fail">
    <failure message="Required regular expression not found. Regex=[bye&#10;]"/>
    <system-out>hello</system-out>
  </testcase>
  <testcase name="Json.DISABLED_Later" classname="Json.DISABLED_Later" time="0" status="disabled">
    <system-out>Disabled</system-out>
  </testcase>
  <testcase name="Json.Reads/&quot;a&#x7F;&#x9B;2J&quot;" classname="Json.Reads" time="0" status="fail">
    <failure message=""/>
    <system-out></system-out>
  </testcase>
</testsuite>
"""

# vitest's file, a suite that counts a failure none of its cases holds.
SUITE_FAILURE = """<?xml version="1.0" encoding="UTF-8" ?>
<testsuites name="vitest tests" tests="1" failures="1" errors="0" time="0.1">
  <testsuite name="tests/a.test.ts" tests="1" failures="1" errors="0" skipped="0" time="0.1">
    <testcase classname="tests/a.test.ts" name="works" time="0.1"></testcase>
  </testsuite>
</testsuites>
"""

# GoogleTest's own file: a skip whose reason holds control characters, and a failure whose
# message starts with the file and line.
GTEST_CONTROL = """<?xml version="1.0" encoding="UTF-8"?>
<testsuites tests="2" failures="1" disabled="0" errors="0" time="0.1" name="AllTests">
  <testsuite name="Room" tests="2" failures="1" disabled="0" skipped="1" errors="0" time="0.1">
    <testcase name="Skips" status="run" result="skipped" time="0" classname="Room">
      <skipped message="/src/room_test.cpp:9&#x0A;no device &#x9B;here&#x0A;"/>
    </testcase>
    <testcase name="Joins" status="run" result="completed" time="0" classname="Room">
      <failure message="/src/room_test.cpp:20&#x0A;Expected: joined&#x0A;  Actual: false" type=""/>
    </testcase>
  </testsuite>
</testsuites>
"""

EMPTY = """<?xml version="1.0" encoding="UTF-8"?>
<testsuites name="vitest tests" tests="0" failures="0" errors="0" time="0"></testsuites>
"""


class TestResults(unittest.TestCase):
    def run_script(self, *contents):
        with tempfile.TemporaryDirectory() as d:
            paths = []
            for i, text in enumerate(contents):
                path = os.path.join(d, f"{i}.xml")
                with open(path, "w") as f:
                    f.write(text)
                paths.append(path)
            r = subprocess.run([sys.executable, SCRIPT, "stage", *paths], capture_output=True, text=True)
        return r.returncode, r.stdout.splitlines()

    def test_counts(self):
        cases = [
            # (what, files, closing line, status)
            ("a ctest test not run is a failure, a real skip a skip", [CTEST], "stage: 1 passed, 2 failed, 2 skipped", 1),
            ("a GoogleTest skip is a skip", [GTEST], "stage: 1 passed, 0 failed, 1 skipped", 0),
            ("a results file in which nothing ran is a failure", [EMPTY], "stage: 0 passed, 1 failed, 0 skipped", 1),
            ("a missing results file is a failure", ["<not xml"], "stage: 0 passed, 1 failed, 0 skipped", 1),
            ("a disabled ctest test is a skip", [CTEST_FAILED], "stage: 0 passed, 3 failed, 1 skipped", 1),
            ("a suite's failure no case holds is a failure", [SUITE_FAILURE], "stage: 1 passed, 1 failed, 0 skipped", 1),
            ("GoogleTest's suite counts are not counted twice", [GTEST_CONTROL], "stage: 0 passed, 1 failed, 1 skipped", 1),
        ]
        for what, files, line, status in cases:
            with self.subTest(what):
                got_status, out = self.run_script(*files)
                self.assertEqual(out[-1], line, out)
                self.assertEqual(got_status, status, out)

    def test_skip_and_failure_lines(self):
        _, out = self.run_script(CTEST, GTEST)
        # A test not run is named with why; the skips are named with their reasons, GoogleTest's
        # with their suite and without the file and line.
        self.assertIn("  missing: not run: Unable to find executable", out)
        self.assertIn("  needs_fixture: not run: Fixture dependency failed", out)
        self.assertIn("  Suite.SkipsByOutput: no display here", out)
        self.assertIn("  skips_by_status: no sound device", out)
        self.assertIn("  VoiceRoom.JoinsTheRoom: no network namespace here", out)
        self.assertFalse([l for l in out if "room_test.cpp" in l], out)

    def test_failed_tests_are_named_last(self):
        _, out = self.run_script(CTEST, CTEST_FAILED, SUITE_FAILURE, GTEST_CONTROL, "<not xml")
        # Every failed test is named, with the message when it has one (GoogleTest's without the
        # file and line), after the skips: the list the log ends on is what failed.
        failed = [
            "  Json.Parses",
            "  needs_output: Required regular expression not found. Regex=[bye",
            "  tests/a.test.ts: 1 failure outside its cases",
            "  Room.Joins: Expected: joined",
        ]
        for line in failed:
            self.assertIn(line, out)
        self.assertIn("  Json.DISABLED_Later: disabled", out)
        self.assertTrue([l for l in out if l.startswith("  ") and "no results" in l and "4.xml" in l], out)
        first_failed = min(out.index(line) for line in failed)
        last_skip = max(i for i, l in enumerate(out) if l.startswith("  ") and ("disabled" in l or "no device" in l))
        self.assertGreater(first_failed, last_skip, out)

    def test_control_characters_are_escaped(self):
        _, out = self.run_script(CTEST_FAILED, GTEST_CONTROL)
        # A C0 or C1 control in a name or reason (a terminal escape, a byte that makes grep call
        # the log binary) is printed as an escape.
        self.assertFalse([l for l in out if any(ord(c) < 32 or 127 <= ord(c) < 160 for c in l)], out)
        self.assertIn("  Room.Skips: no device \\x9bhere", out)
        self.assertIn('  Json.Reads/"a\\x7f\\x9b2J"', out)


if __name__ == "__main__":
    unittest.main()
