"""Prints a JUnit XML file's counts over all its suites, as junitparser reads them: tests, failures,
errors, skipped; and checks that each suite's own totals agree with its cases, and that each case
has its suite's name as its classname, which is how a dashboard that merges reports tells runs
apart."""
import sys

import junitparser

totals = [0, 0, 0, 0]
kinds = [junitparser.Failure, junitparser.Error, junitparser.Skipped]
xml = junitparser.JUnitXml.fromfile(sys.argv[1])
if not isinstance(xml, junitparser.JUnitXml):
    sys.exit("the file is no testsuites element")
for suite in xml:
    counts = [0, 0, 0, 0]
    for case in suite:
        if case.classname != suite.name:
            sys.exit(f"case {case.name!r} of suite {suite.name!r} has the classname {case.classname!r}")
        counts[0] += 1
        for result in case.result:
            for index, kind in enumerate(kinds):
                if isinstance(result, kind):
                    counts[index + 1] += 1
    # A dashboard may read the suite's own totals rather than count its cases.
    if [suite.tests, suite.failures, suite.errors, suite.skipped] != counts:
        sys.exit(f"suite {suite.name!r} says {[suite.tests, suite.failures, suite.errors, suite.skipped]}, its cases are {counts}")
    totals = [total + count for total, count in zip(totals, counts)]
if [xml.tests, xml.failures, xml.errors, xml.skipped] != totals:
    sys.exit(f"the testsuites element says {[xml.tests, xml.failures, xml.errors, xml.skipped]}, its suites {totals}")
print(*totals)
