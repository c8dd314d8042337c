"""Prints a JUnit XML file's counts as junitparser reads them: tests, failures, errors, skipped."""
import sys

import junitparser

counts = [0, 0, 0, 0]
kinds = [junitparser.Failure, junitparser.Error, junitparser.Skipped]
xml = junitparser.JUnitXml.fromfile(sys.argv[1])
for suite in xml:
    for case in suite:
        counts[0] += 1
        for result in case.result:
            for index, kind in enumerate(kinds):
                if isinstance(result, kind):
                    counts[index + 1] += 1
    # A dashboard may read the suite's own totals rather than count its cases.
    totals = [suite.tests, suite.failures, suite.errors, suite.skipped]
    if totals != counts:
        sys.exit(f"the suite says {totals}, its cases are {counts}")
print(*counts)
