#!/usr/bin/env python3
"""Reads one suite's report and prints "passed failed skipped" for
scripts/run-tests.sh; why a test counts as failed goes to stderr.

usage: test-counts.py ctest <JUnit file> <ctest exit status>
       test-counts.py playwright <JSON report> <playwright exit status>

A suite that could not run is a failure, never a pass or a skip: a missing or
unreadable report counts one failure, and so does a non-zero exit status that
no counted failure explains.
"""
import json
import sys
import xml.etree.ElementTree as ET

# What CTest writes as the <skipped> message of a test it skipped on purpose:
# the test's SKIP_RETURN_CODE (written "SKIP_RETURN_CODE=<code>") or its
# SKIP_REGULAR_EXPRESSION, which gtest_discover_tests sets to GoogleTest's
# "[  SKIPPED ]". Every other "notrun" (an executable that is not there, a
# required file missing, a fixture whose set-up failed) is a test that could
# not run.
SKIP_REASONS = ("SKIP_RETURN_CODE=", "SKIP_REGULAR_EXPRESSION_MATCHED")


def note(message):
    print(message, file=sys.stderr)


def ctest_counts(report):
    passed = failed = skipped = 0
    for case in ET.parse(report).getroot().iter("testcase"):
        name = case.get("name", "?")
        status = case.get("status", "")
        if status == "run":
            passed += 1
        elif status == "disabled":
            # DISABLED in the test's properties: left out by its author.
            skipped += 1
        elif status == "notrun":
            reason = case.find("skipped")
            message = reason.get("message", "") if reason is not None else ""
            if message.startswith(SKIP_REASONS):
                skipped += 1
            else:
                failed += 1
                note(f"ctest: {name} could not run ({message or 'no reason given'}): counted as failed")
        else:
            failed += 1
    return passed, failed, skipped


def playwright_counts(report):
    with open(report, encoding="utf-8") as f:
        data = json.load(f)
    stats = data.get("stats") or {}
    expected = int(stats.get("expected") or 0)
    flaky = int(stats.get("flaky") or 0)
    unexpected = int(stats.get("unexpected") or 0)
    skipped = int(stats.get("skipped") or 0)
    # Errors outside any test: a global set-up that threw, a spec file that
    # failed to load, "No tests found". The stats then read all zeros.
    errors = data.get("errors") or []
    for error in errors:
        first = str(error.get("message", "")).strip().splitlines() or ["(no message)"]
        note(f"playwright: {first[0]}: counted as failed")
    failed = unexpected + len(errors)
    if expected + flaky + unexpected == 0 and failed == 0:
        note("playwright: no test ran: counted as failed")
        failed = 1
    return expected + flaky, failed, skipped


READERS = {"ctest": ctest_counts, "playwright": playwright_counts}


def main(argv):
    if len(argv) != 4 or argv[1] not in READERS:
        note("usage: test-counts.py ctest|playwright <report> <exit status>")
        return 2
    kind, report, status = argv[1], argv[2], argv[3]
    try:
        passed, failed, skipped = READERS[kind](report)
    except (OSError, ValueError, ET.ParseError, AttributeError, TypeError) as error:
        note(f"{kind}: no readable report at {report} ({error}): counted as failed")
        passed, failed, skipped = 0, 1, 0
    if status != "0" and failed == 0:
        note(f"{kind}: exited with status {status} and no failure counted: counted as failed")
        failed = 1
    print(passed, failed, skipped)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
