#!/usr/bin/env python3
"""Lists the tests a ctest run skipped, each with what its output gave as the reason: ctest itself
shows only "Skipped". Reads the JUnit file the test presets write.

Usage: skipped-tests.py JUNIT_FILE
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


def main():
    try:
        suite = ET.parse(sys.argv[1]).getroot()
    except (OSError, ET.ParseError) as e:
        print(f"skipped tests: no results to read ({e})")
        return
    skipped = [case for case in suite.iter("testcase") if case.find("skipped") is not None]
    if not skipped:
        return
    print(f"Skipped ({len(skipped)}), and why:")
    for case in skipped:
        why = reasons(case.findtext("system-out") or "") or [case.find("skipped").get("message", "")]
        print(f"  {case.get('name')}: {' '.join(why)}")


if __name__ == "__main__":
    main()
