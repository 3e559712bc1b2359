#!/usr/bin/env python3
"""Counts the tests of one stage from its JUnit files (ctest's, GoogleTest's, vitest's and node's
test runner's) and prints the tests it skipped, each with what its output gave as the reason
(ctest itself shows only "Skipped"), then the stage's closing line:

    STAGE: N passed, N failed, N skipped

A file that is missing or does not read counts as one failed test (its program ended before
writing it). Exits 1 when a test failed, else 0.

Usage: test-results.py STAGE JUNIT_FILE...
"""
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


def outcome(case):
    """"failed", "skipped" or "passed" for one <testcase>."""
    if case.find("failure") is not None or case.find("error") is not None:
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
        return (skipped.get("message") or skipped.text or "").strip().replace("\n", " ")
    return "disabled"


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    stage, files = sys.argv[1], sys.argv[2:]
    counts = {"passed": 0, "failed": 0, "skipped": 0}
    skipped = []
    for path in files:
        try:
            root = ET.parse(path).getroot()
        except (OSError, ET.ParseError) as e:
            print(f"{stage}: no results in {path} ({e})")
            counts["failed"] += 1
            continue
        for case in root.iter("testcase"):
            result = outcome(case)
            counts[result] += 1
            if result == "skipped":
                skipped.append(f"  {case.get('name')}: {why(case)}")
    if skipped:
        print(f"{stage}: skipped ({len(skipped)}), and why:")
        print("\n".join(skipped))
    print(f"{stage}: {counts['passed']} passed, {counts['failed']} failed, {counts['skipped']} skipped")
    sys.exit(1 if counts["failed"] else 0)


if __name__ == "__main__":
    main()
