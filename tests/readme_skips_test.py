#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The README's table of the tests that are skipped on a fresh root names
every gtest test that can be skipped for a missing tool or for a missing
../shared collection, so that a newcomer learns what did not run.

readme_skips_test.py README TEST_SOURCE...
"""

import re
import sys

# A test's start: TEST(Suite, Name), TEST_F(...) or TEST_P(...).
START = re.compile(r"^TEST(?:_F|_P)?\((\w+),\s*(\w+)\)", re.M)
# The skips that a tool the README's test command does not install, or the
# collection beside the repository, decide.
SKIP = re.compile(r"GTEST_SKIP\(\)[^;]*?(?:is not installed|KELVARO_CORPUS)",
                  re.S)


def main():
    readme = open(sys.argv[1], encoding="utf-8").read()
    start = readme.index("A few tests need what the command does not install")
    table = readme[start:readme.index("\n\n", readme.index("| Without |",
                                                          start))]
    missing = []
    for path in sys.argv[2:]:
        text = open(path, encoding="utf-8").read()
        starts = list(START.finditer(text))
        for i, match in enumerate(starts):
            end = starts[i + 1].start() if i + 1 < len(starts) else len(text)
            if SKIP.search(text, match.end(), end):
                name = "%s.%s" % match.groups()
                if "`%s`" % name not in table and \
                        "`common.%s`" % name not in table:
                    missing.append("%s (%s)" % (name, path))
    for name in missing:
        print("not in the README's table of skipped tests: " + name)
    sys.exit(1 if missing else 0)


if __name__ == "__main__":
    main()
