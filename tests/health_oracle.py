#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The health verdict of one smartctl JSON output, read with Python's json
module and the verdict's rules written out plainly, to hold the program's
verdict against. Prints smartctl's exit status (the file's
smartctl.exit_status, 0 when it gives none), the verdict, and each reason,
one a line. Usage: health_oracle.py FILE"""

import json
import sys

FAILING_BITS = [(3, 'SMART status check returned "DISK FAILING"'),
                (4, 'found prefail Attributes <= threshold')]
CRITICAL_BITS = [(0, 'spare below threshold', True),
                 (1, 'temperature above or below a threshold', False),
                 (2, 'reliability degraded', True),
                 (3, 'read-only', True),
                 (4, 'volatile memory backup failed', True)]


def is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def is_number(value):
    return is_int(value) or isinstance(value, float)


def shown(text):
    if all(0x20 <= ord(c) <= 0x7e for c in text):
        return text
    raise SystemExit('a text the oracle does not spell: %r' % text)


def get(value, *path):
    for name in path:
        if not isinstance(value, dict) or name not in value:
            return None
        value = value[name]
    return value


def attribute(row):
    text = 'attribute %s' % (row['id'] if is_int(row.get('id')) else '?')
    if isinstance(row.get('name'), str):
        text += ' (%s)' % shown(row['name'])
    return text


def figures(row, names):
    return ''.join(', %s %d' % (n, row[n]) for n in names
                   if is_int(row.get(n)))


def verdict(doc, status):
    if status in (126, 127):
        return 'unknown', ['smartctl exit status %d: smartctl could not be '
                           'executed' % status]
    if status & 1:
        return 'unknown', ['smartctl exit status %d: its command line did '
                           'not parse' % status]
    if status & 2:
        return 'unknown', ['smartctl exit status %d: the device could not '
                           'be opened' % status]
    fails, warns, judged = [], [], False
    meanings = [m for bit, m in FAILING_BITS if status >> bit & 1]
    if meanings:
        fails.append('smartctl exit status %d (%s)' % (status,
                                                       '; '.join(meanings)))

    table = get(doc, 'ata_smart_attributes', 'table')
    for row in table if isinstance(table, list) else []:
        if not isinstance(row, dict):
            continue
        judged = True
        raw = get(row, 'raw', 'value')
        if row.get('id') in (5, 187, 197, 198) and is_number(raw) and raw > 0:
            warns.append('%s raw %s' % (attribute(row), raw))
        pre = get(row, 'flags', 'prefailure')
        when = row.get('when_failed')
        if not isinstance(pre, bool) or not isinstance(when, str):
            continue
        kind = ' pre-failure' if pre else ' old-age'
        if when == 'now':
            (fails if pre else warns).append(
                attribute(row) + kind + ' failing now' +
                figures(row, ['value', 'thresh']))
        elif when == 'past' and pre:
            warns.append(attribute(row) + kind + ' failed in the past' +
                         figures(row, ['worst', 'thresh']))

    log = get(doc, 'nvme_smart_health_information_log')
    warning = get(log, 'critical_warning')
    if is_int(warning):
        judged = True
        for bit, meaning, failing in CRITICAL_BITS:
            if warning >> bit & 1:
                (fails if failing else warns).append(
                    'NVMe critical warning bit %d: %s' % (bit, meaning))
    media = get(log, 'media_errors')
    if is_number(media):
        judged = True
        if media > 0:
            warns.append('NVMe media errors %s' % media)
    used = get(log, 'percentage_used')
    if is_number(used):
        judged = True
        if used >= 100:
            warns.append('NVMe percentage used %s' % used)

    tests = get(doc, 'ata_smart_self_test_log', 'standard', 'table')
    if isinstance(tests, list) and tests:
        judged = True
        newest = get(tests[0], 'status')
        if get(newest, 'passed') is False:
            text = get(newest, 'string')
            fails.append('newest self-test: ' +
                         (shown(text) if isinstance(text, str) else 'failed'))

    defects = get(doc, 'scsi_grown_defect_list')
    if is_number(defects):
        judged = True
        if defects > 0:
            warns.append('SCSI grown defect list %s' % defects)
    for counter in ('read', 'write', 'verify'):
        errors = get(doc, 'scsi_error_counter_log', counter,
                     'total_uncorrected_errors')
        if is_number(errors):
            judged = True
            if errors > 0:
                warns.append('SCSI uncorrected %s errors %s' % (counter,
                                                                 errors))

    if fails:
        return 'fail', fails + warns
    if not judged:
        return 'unknown', ["smartctl's output holds no attribute table, "
                           "self-test log, SCSI error counter or NVMe health "
                           "log"]
    return ('warn', warns) if warns else ('ok', [])


def main():
    with open(sys.argv[1], 'rb') as f:
        doc = json.loads(f.read().decode('utf-8'))
    status = get(doc, 'smartctl', 'exit_status')
    status = status if is_int(status) else 0
    name, reasons = verdict(doc, status)
    print(status)
    print(name)
    for reason in reasons:
        print(reason)


if __name__ == '__main__':
    main()
