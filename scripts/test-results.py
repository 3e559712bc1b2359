#!/usr/bin/env python3
"""Counts the tests of one stage from its JUnit files (ctest's, GoogleTest's, vitest's and node's
test runner's) and prints the tests it skipped, each with what its output gave as the reason
(ctest itself shows only "Skipped"), then the stage's closing line:

    STAGE: N passed, N failed, N skipped

A file that is missing or does not read, or in which no test ran, counts as one failed test (its
program ended before it ran anything). A test that ctest did not run (its program missing, a
fixture it needs failed) is a failed test too, although ctest's file lists it as skipped: only
ctest's own skips (an output that matched the skip pattern, the skip exit status) are skips.
Each failed or skipped test is listed with why. Exits 1 when a test failed, else 0.

Usage: test-results.py STAGE JUNIT_FILE...
"""
import re
import sys
import xml.etree.ElementTree as ET


def reasons(output):
    """The reason lines of a test's output: what follows GoogleTest's "FILE:LINE: Skipped" up to
    its next blank or bracketed line, and the lines that start with "SKIPPED:" (tests/support/
    on_display.sh and the scripts' own skips)."""
    found = []
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if line.startswith("SKIPPED:"):
            found.append(line[len("SKIPPED:"):].strip())
        elif line.endswith(": Skipped"):
            for more in lines[i + 1:]:
                if not more.strip() or more.startswith("["):
                    break
                found.append(more.strip())
    return found


# What ctest's file says of a test it skipped for the test's own reason; any other "notrun" of
# ctest's (no program, a failed fixture) is a failure.
CTEST_SKIPS = ("SKIP_REGULAR_EXPRESSION_MATCHED", "SKIP_RETURN_CODE")


def is_ctest(root):
    """ctest writes one <testsuite> with its host's name; the other runners write <testsuites>."""
    return root.tag == "testsuite" and "hostname" in root.attrib


def not_run(case):
    """Why ctest did not run the case, or None when it ran or skipped it for its own reason."""
    skipped = case.find("skipped")
    if case.get("status") != "notrun" or skipped is None:
        return None
    message = skipped.get("message") or ""
    return None if message.startswith(CTEST_SKIPS) else (message or "not run")


def name(case):
    """The case's name; GoogleTest's own file gives the suite apart, as the class name."""
    if case.get("result") is not None and case.get("classname"):
        return f"{case.get('classname')}.{case.get('name')}"
    return case.get("name")


def outcome(case, ctest):
    """"failed", "skipped" or "passed" for one <testcase>."""
    if case.find("failure") is not None or case.find("error") is not None:
        return "failed"
    if ctest and not_run(case) is not None:
        return "failed"
    # GoogleTest lists its disabled tests as not run, without a <skipped> element.
    if case.find("skipped") is not None or case.get("status") == "notrun":
        return "skipped"
    return "passed"


def why(case):
    found = reasons(case.findtext("system-out") or "")
    if found:
        return " ".join(found)
    skipped = case.find("skipped")
    if skipped is not None:
        lines = (skipped.get("message") or skipped.text or "").strip().splitlines()
        # GoogleTest's message starts with the file and line of the skip.
        if lines and re.fullmatch(r"\S+:\d+", lines[0].strip()):
            lines = lines[1:]
        return " ".join(line.strip() for line in lines if line.strip())
    return "disabled"


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    stage, files = sys.argv[1], sys.argv[2:]
    counts = {"passed": 0, "failed": 0, "skipped": 0}
    skipped = []
    unrun = []
    for path in files:
        try:
            root = ET.parse(path).getroot()
        except (OSError, ET.ParseError) as e:
            print(f"{stage}: no results in {path} ({e})")
            counts["failed"] += 1
            continue
        ctest = is_ctest(root)
        cases = list(root.iter("testcase"))
        if not cases:
            print(f"{stage}: no test ran ({path} lists none)")
            counts["failed"] += 1
        for case in cases:
            result = outcome(case, ctest)
            counts[result] += 1
            if result == "skipped":
                skipped.append(f"  {name(case)}: {why(case)}")
            elif result == "failed" and ctest and not_run(case) is not None:
                unrun.append(f"  {name(case)}: not run: {not_run(case)}")
    if unrun:
        print(f"{stage}: not run ({len(unrun)}), counted as failed:")
        print("\n".join(unrun))
    if skipped:
        print(f"{stage}: skipped ({len(skipped)}), and why:")
        print("\n".join(skipped))
    print(f"{stage}: {counts['passed']} passed, {counts['failed']} failed, {counts['skipped']} skipped")
    sys.exit(1 if counts["failed"] else 0)


if __name__ == "__main__":
    main()
