#!/usr/bin/env python3
"""Counts the tests of one stage from its JUnit files (ctest's, GoogleTest's, vitest's and node's
test runner's) and prints the tests it skipped, each with what its output gave as the reason
(ctest itself shows only "Skipped"), then the stage's closing line:

    STAGE: N passed, N failed, N skipped

A file that is missing or does not read, or in which no test ran, counts as one failed test (its
program ended before it ran anything). A test that ctest did not run (its program missing, a
fixture it needs failed) is a failed test too, although ctest's file lists it as skipped: only
ctest's own skips (an output that matched the skip pattern, the skip exit status) are skips.
A test ctest lists as disabled (GoogleTest's DISABLED_ cases) is a skip, and a suite that counts
more failures or errors than its cases hold adds those as failed. The skipped tests are listed
with why, then the failed ones, so that a log ends on what failed; control characters in names
and reasons are printed as escapes. Exits 1 when a test failed, else 0.

Usage: test-results.py STAGE JUNIT_FILE...
"""
import re
import sys
import unicodedata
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


def printable(text):
    """The text with its control characters (C0, DEL, C1) as escapes: a name or a reason must not
    reach a terminal as an escape sequence, nor make a log read as binary."""
    return "".join(f"\\x{ord(c):02x}" if unicodedata.category(c) == "Cc" else c for c in text)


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
    # GoogleTest lists its disabled tests as not run, without a <skipped> element; ctest as
    # "disabled".
    if case.find("skipped") is not None or case.get("status") in ("notrun", "disabled"):
        return "skipped"
    return "passed"


def without_place(lines):
    """GoogleTest's message starts with the file and line of the skip or failure."""
    if lines and re.fullmatch(r"\S+:\d+", lines[0].strip()):
        return lines[1:]
    return lines


def failure(case):
    """The first line of a failed case's message, or "" (ctest's is often empty)."""
    found = case.find("failure")
    if found is None:
        found = case.find("error")
    if found is None:
        return ""
    lines = without_place((found.get("message") or found.text or "").strip().splitlines())
    return next((line.strip() for line in lines if line.strip()), "")


def extra_failures(suite, outcomes):
    """The failures and errors a <testsuite> or <testsuites> counts beyond its failed cases (an
    error after a case ended, a file that failed outside its cases), each suite once: as
    [(suite name, count)], from the innermost suite out."""
    found = []
    failed_cases = 0
    counted_below = 0
    for child in suite:
        if child.tag in ("testsuite", "testsuites"):
            inner, inner_failed = extra_failures(child, outcomes)
            found += inner
            failed_cases += inner_failed
            counted_below += sum(n for _, n in inner)
        elif child.tag == "testcase":
            failed_cases += outcomes[child] == "failed"
    counted = 0
    for attribute in ("failures", "errors"):
        try:
            counted += int(suite.get(attribute) or 0)
        except ValueError:
            pass
    extra = counted - failed_cases - counted_below
    if extra > 0:
        found.append((suite.get("name") or suite.tag, extra))
    return found, failed_cases


def why(case):
    found = reasons(case.findtext("system-out") or "")
    if found:
        return " ".join(found)
    skipped = case.find("skipped")
    if skipped is not None:
        lines = without_place((skipped.get("message") or skipped.text or "").strip().splitlines())
        return " ".join(line.strip() for line in lines if line.strip())
    return "disabled"


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    stage, files = sys.argv[1], sys.argv[2:]
    counts = {"passed": 0, "failed": 0, "skipped": 0}
    skipped = []
    unrun = []
    failed = []
    for path in files:
        try:
            root = ET.parse(path).getroot()
        except (OSError, ET.ParseError) as e:
            failed.append(f"  {path}: no results ({e})")
            counts["failed"] += 1
            continue
        ctest = is_ctest(root)
        cases = list(root.iter("testcase"))
        if not cases:
            failed.append(f"  {path}: no test ran (it lists none)")
            counts["failed"] += 1
        outcomes = {}
        for case in cases:
            result = outcomes[case] = outcome(case, ctest)
            counts[result] += 1
            if result == "skipped":
                skipped.append(f"  {name(case)}: {why(case)}")
            elif ctest and not_run(case) is not None:
                unrun.append(f"  {name(case)}: not run: {not_run(case)}")
            elif result == "failed":
                message = failure(case)
                failed.append(f"  {name(case)}{': ' + message if message else ''}")
        if root.tag in ("testsuite", "testsuites"):
            for suite, extra in extra_failures(root, outcomes)[0]:
                failed.append(f"  {suite}: {extra} {'failure' if extra == 1 else 'failures'} outside its cases")
                counts["failed"] += extra
    if skipped:
        print(f"{stage}: skipped ({len(skipped)}), and why:")
        print("\n".join(printable(line) for line in skipped))
    if unrun:
        print(f"{stage}: not run ({len(unrun)}), counted as failed:")
        print("\n".join(printable(line) for line in unrun))
    if failed:
        print(f"{stage}: failed ({len(failed)}):")
        print("\n".join(printable(line) for line in failed))
    print(f"{stage}: {counts['passed']} passed, {counts['failed']} failed, {counts['skipped']} skipped")
    sys.exit(1 if counts["failed"] else 0)


if __name__ == "__main__":
    main()
