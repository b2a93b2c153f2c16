#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Checks the lab runs of both kelvaro editions against the real tools.

usage: check.py OUTDIR

OUTDIR/runs/<edition>/<scenario>/ holds what one run left behind: the
program's stdout, stderr, exit status and arguments, the working directory
it ran in (with its ignoreDrives.conf), the kernel's block devices before it
started, the guest's uptime at its start, its exit and the close of its
output (times) and, under calls/, every tool run the wrappers recorded, in
order, with their own times. The expected output of a run is worked out from the
outputs the real tools printed in that same run: the disks and their order
from hwinfo's /dev/sd lines, the removed disks from the ignore file and
blkid's PTUUID, the SMART values from a JSON parser reading smartctl's output.
On top of that each scenario pins the facts of the lab that it is there to
show (which disks go, which tool runs happen, the whole stdout where it is
fixed), so a wrong model here cannot agree with a wrong program.
Exits 0 when every run of every edition passes.
"""

import difflib
import json
import os
import sys

# The health verdict's rules written out plainly, shared with the unit test;
# tests/lab/run copies it beside this script.
import health_oracle

EDITIONS = {
    # edition: (label of the counter line, capacity kept as text)
    "kelvaro": ("PowerCycle:   ", False),
    "kelvaro-spinup": ("SpinUpCount:   ", True),
}
COUNTER_TAG = {"kelvaro": "PowerCycle |", "kelvaro-spinup": "SpinUpCount |"}

HEADER = ["kelvaro", "created app", "app logic", "search drives ..."]
OPENING_RULE = "------------DRIVES---------------"
CLOSING_RULE = "-" * 33
ERROR_LINE = "[ERROR] different uuid found than in ignore file:"



def sd_name(index):
    """The kernel's name for its index-th sd disk: sda..sdz, sdaa, ..."""
    letters = ""
    index += 1
    while index:
        index, rest = divmod(index - 1, 26)
        letters = chr(ord("a") + rest) + letters
    return "/dev/sd" + letters


# The lab's 30 sd disks: sda..sdz, then sdaa..sdad; the run with many disks
# adds 300 scsi_debug disks after them.
ALL_SD = [sd_name(i) for i in range(30)]
MORE_DISKS = 300
NOT_SD = ["/dev/vda", "/dev/nvme0n1"]
# The scsi_debug disk, which the run with the hung disk makes stop
# answering; its smartctl then sits in the kernel for about a minute.
HUNG_DISK = "/dev/sdad"
# The same disk, stopped (START STOP UNIT) for the runs with a stopped disk.
STOPPED_DISK = HUNG_DISK
# How long the program waits for a tool after the time limit ends it
# (SIGTERM, SIGKILL a second later, and no more waiting a second after
# that), and what the emulated machine may add to that.
GRACE = 2.0
SLACK = 3.0

# What the lab's disks hold after prepare-disks.sh, as the scenarios use it.
GPT_SDA = "2d0807b6-bc93-4386-b381-6fc7d9cb75ba"
GPT_SDE = "61c43182-dac7-4e67-ae25-b3c0812e8c41"
GPT_SDAA = "5bdc5f93-b9bd-4990-985f-edfc54b9e743"
MBR_SDG = "1a2b3c4d"

# The seven keys in the order the program tries them on each line, with the
# tag of their line; the counter's tag depends on the edition.
KEYS = [
    ("model_family", "ModelFamily |", "text"),
    ("model_name", "ModelName |", "text"),
    ("serial_number", "Serial |", "text"),
    ("bytes", "Capacity |", "number"),
    ("error_count_total", "ErrorCount |", "number"),
    ("hours", "PowerOnHours |", "number"),
    ("power_cycle_count", None, "number"),
]


def names(disks):
    return " ".join(d.replace("/dev/", "") for d in disks) or "(none)"


def read_text(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "surrogateescape")


def read_if_there(path):
    return read_text(path) if os.path.exists(path) else None


class Call:
    """One recorded run of a tool: name, argument list, output, status, and
    the guest's uptime at its start and end. A run that did not finish (the
    program ended it) has rc and end None and no output."""

    def __init__(self, calls_dir, stem):
        base = os.path.join(calls_dir, stem)
        self.name = stem.split("-", 1)[1]
        self.argv = read_text(base + ".argv").split("\0")[:-1]
        self.out = read_if_there(base + ".out") or ""
        self.err = read_if_there(base + ".err") or ""
        rc = read_if_there(base + ".rc")
        self.rc = None if rc is None else int(rc.strip() or -1)
        self.start = float(read_text(base + ".start"))
        end = read_if_there(base + ".end")
        self.end = None if end is None else float(end)

    def __str__(self):
        return " ".join(["./" + self.name] + self.argv)


class Run:
    def __init__(self, outdir, edition, scenario):
        self.edition, self.scenario = edition, scenario
        self.dir = os.path.join(outdir, "runs", edition, scenario)
        self.problems = []
        self.stdout = read_text(os.path.join(self.dir, "stdout"))
        self.stderr = read_text(os.path.join(self.dir, "stderr"))
        self.rc = int(read_text(os.path.join(self.dir, "rc")).strip())
        self.ignore = read_if_there(
            os.path.join(self.dir, "work", "ignoreDrives.conf"))
        calls_dir = os.path.join(self.dir, "calls")
        stems = sorted(f[:-5] for f in os.listdir(calls_dir)
                       if f.endswith(".argv"))
        self.calls = [Call(calls_dir, s) for s in stems]
        self.args = read_text(os.path.join(self.dir, "args")).split("\n")[:-1]
        self.limit = 120
        for arg in self.args:
            if arg.startswith("--timeout="):
                self.limit = int(arg[len("--timeout="):])
        # The guest's uptime when the run started, exited, and when its
        # standard output and error closed; when the smartctl left behind
        # by a hung disk ended.
        self.times = {}
        for line in read_text(os.path.join(self.dir, "times")).split("\n"):
            if line:
                key, value = line.split(" ", 1)
                self.times[key] = float(value)
        hang = read_if_there(os.path.join(self.dir, "hang"))
        self.hang = hang.strip() if hang is not None else None
        self.block_devices = read_text(
            os.path.join(self.dir, "block-devices")).split()
        self.figures = []
        # How the program was asked to run: smartctl told to leave a disk
        # in standby as it is, and the form of its standard output.
        self.no_wake = "--no-wake" in self.args
        self.output = "json" if "--json" in self.args else "text"
        # For the stopped disk, (status, output) of what sg_turs said of it
        # before and after the run, and after smartctl without "-n standby"
        # ("plain"); and of that smartctl run.
        self.turs = {}
        for when in ("before", "after", "plain"):
            self.turs[when] = self.status_and_output("turs-" + when)
        self.plain = self.status_and_output("plain")
        # For the ids from udev, each sd disk's record of udev's database
        # as the guest held it; None when the run kept none.
        self.udev = None
        udev = os.path.join(self.dir, "udev")
        if os.path.isdir(udev):
            self.udev = {"/dev/" + name: read_text(os.path.join(udev, name))
                         for name in os.listdir(udev)}

    def status_and_output(self, stem):
        base = os.path.join(self.dir, stem)
        if not os.path.exists(base + ".rc"):
            return None, ""
        return (int(read_text(base + ".rc").strip()),
                read_text(base + ".out"))

    def fail(self, text):
        self.problems.append(text)

    def calls_of(self, name):
        return [c for c in self.calls if c.name == name]

    def reported_paths(self):
        if self.output == "json":
            return [d.get("path") for d in json_disks(self.stdout)]
        lines = self.stdout.split("\n")
        return [l[len("Path:          "):] for l in lines
                if l.startswith("Path:          ")]


def json_disks(stdout):
    """The disk objects of the program's --json document, in order; none
    when it is not one."""
    try:
        disks = json.loads(stdout).get("disks")
    except (ValueError, AttributeError):
        return []
    return disks if isinstance(disks, list) else []


# ---- what the real tools said, read the way the program must read it -------

def hwinfo_disks(out):
    """The device node of every line whose text from index 2 begins with
    /dev/sd, in output order: up to the first blank (or the line's end)."""
    disks = []
    for line in out.split("\n"):
        if not line[2:].startswith("/dev/sd"):
            continue
        disks.append(line[2:].split(" ", 1)[0])
    return disks


def ignore_entries(text):
    """(path, uuid) pairs: lines holding /dev/sd and a colon; the uuid is
    after the last colon, the path between the last-but-one and the last."""
    entries = []
    if text is None:
        return entries
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    for line in lines:
        if "/dev/sd" not in line or ":" not in line:
            continue
        head, uuid = line.rsplit(":", 1)
        path = head.rsplit(":", 1)[-1]
        entries.append((path, uuid))
    return entries


def ptuuid(out):
    """Text between PTUUID=" and the next quote, on the last line that has
    it; empty when no line does."""
    found = ""
    for line in out.split("\n"):
        at = line.find('PTUUID="')
        if at < 0:
            continue
        rest = line[at + len('PTUUID="'):]
        found = rest.split('"', 1)[0]
    return found


def udev_ptuuid(record):
    """The value of the last E:ID_PART_TABLE_UUID= line of a udev record;
    empty when it has none."""
    found = ""
    for line in record.split("\n"):
        if line.startswith("E:ID_PART_TABLE_UUID="):
            found = line[len("E:ID_PART_TABLE_UUID="):]
    return found


# Who gave a disk's id, as the notes name it: blkid, or udev's database
# under --no-wake.
BLKID, UDEV = "blkid", "udev's database"


def tagged_lines(out, counter_tag):
    """The tagged line of each member line holding one of the seven keys, in
    output order. The value is the member's value as JSON reads it (text
    without its quotes and escapes, numbers as written)."""
    tagged = []
    for line in out.split("\n"):
        for key, tag, kind in KEYS:
            needle = '"%s": ' % key
            at = line.find(needle)
            if at < 0:
                continue
            raw = line[at + len(needle):].rstrip()
            if raw.endswith(","):
                raw = raw[:-1]
            value = raw
            if kind == "text":
                try:
                    value = json.loads(raw)
                except ValueError:
                    pass
            tagged.append((tag or counter_tag) + str(value) + "|")
    return tagged


def smart_values(doc):
    """The report's values as a JSON parser finds them in smartctl's output:
    0 or empty text when a member is absent."""
    errors = 0
    log = doc.get("ata_smart_self_test_log", {})
    for part in log.values():
        if isinstance(part, dict) and "error_count_total" in part:
            errors = part["error_count_total"]
            break
    # SCSI disks name the model and count start-stop cycles in members of
    # their own, which stand in for the usual ones when those are absent.
    name = doc.get("model_name", doc.get("scsi_model_name", ""))
    counter = doc.get("power_cycle_count", doc.get(
        "scsi_start_stop_cycle_counter", {}).get(
            "accumulated_start_stop_cycles", 0))
    return {
        "ModelFamily": doc.get("model_family", ""),
        "ModelName": name,
        "Serial": doc.get("serial_number", ""),
        "Capacity": doc.get("user_capacity", {}).get("bytes"),
        "PowerOnHours": doc.get("power_on_time", {}).get("hours", 0),
        "Counter": counter,
        "ErrorCount": errors,
    }


def report_block(path, values, edition):
    counter_label, capacity_text = EDITIONS[edition]
    capacity = values["Capacity"]
    if capacity is None:
        capacity = "" if capacity_text else 0
    return [
        "Path:          " + path,
        "ModelFamily:   " + values["ModelFamily"],
        "ModelName:     " + values["ModelName"],
        "Capacity:      " + str(capacity),
        "Serial:        " + values["Serial"],
        "PowerOnHours:  " + str(values["PowerOnHours"]),
        counter_label + str(values["Counter"]),
        "ErrorCount:    " + str(values["ErrorCount"]),
        "",
    ]


def parse_report(stdout):
    """{path: [the 8 lines of its block]} from the program's report."""
    lines = stdout.split("\n")
    blocks = {}
    if OPENING_RULE not in lines:
        return blocks
    i = lines.index(OPENING_RULE) + 1
    while i < len(lines) and lines[i].startswith("Path:"):
        blocks.setdefault(lines[i][len("Path:          "):], lines[i:i + 8])
        i += 9
    return blocks


# ---- the expected run --------------------------------------------------------

def shown(text):
    """A value as the program's notes show it: in double quotes, with every
    byte that is not printable ASCII written as an escape."""
    out = '"'
    for byte in text.encode("utf-8", "surrogateescape"):
        c = chr(byte)
        if c in '"\\':
            out += "\\" + c
        elif c in "\r\n\t":
            out += {"\r": "\\r", "\n": "\\n", "\t": "\\t"}[c]
        elif 0x20 <= byte < 0x7f:
            out += c
        else:
            out += "\\x%02x" % byte
    return out + '"'


def uuid_note(disk, want, found, source):
    """The line the program writes on stderr when `disk` has the id `found`
    where the ignore file expects `want`."""
    said = "blkid reported" if source == BLKID else UDEV + " records"
    note = ("kelvaro: ignoreDrives.conf expects %s for %s, but %s %s"
            % (shown(want), disk, said, shown(found)))
    want_trim, found_trim = want.rstrip(" \t\r"), found.rstrip(" \t\r")
    trailing = want_trim != want or found_trim != found
    if trailing and want_trim == found_trim:
        note += "; they differ only by a trailing CR or blank"
    elif want_trim.lower() == found_trim.lower():
        note += ("; they differ only by letter case and a trailing CR or blank"
                 if trailing else "; they differ only by letter case")
    return note + "\n"


def note(text):
    return "kelvaro: " + text + "\n"


NO_IGNORE_FILE = note("no ignoreDrives.conf was found in the working"
                      " directory, so no disk is left out")


def no_sd_disk_note(out):
    """The note on an hwinfo listing without /dev/sd disks: it names the
    first five other disks the listing holds and counts the rest."""
    others = []
    for line in out.split("\n"):
        node = line[2:].split(" ", 1)[0]
        if node.startswith("/dev/") and not node.startswith("/dev/sd"):
            others.append(node)
    if not others:
        return note("hwinfo listed no /dev/sd disk")
    named = ", ".join(others[:5])
    if len(others) > 5:
        named += " and %d more" % (len(others) - 5)
    return note("hwinfo listed no /dev/sd disk, only %s, which kelvaro does"
                " not report: it takes stock of /dev/sd disks only" % named)


def stop_note(line):
    """What stderr gets, beside stdout's [ERROR] line, when a run stops."""
    return note("error: " + line[len("[ERROR] "):])


def left_out_note(disk, entry_path, found, source=BLKID):
    """The note on a disk that the ignore check left out: by its own name,
    or by the id of an entry that names another."""
    text = "left out %s: ignoreDrives.conf names " % disk
    text += "it" if entry_path == disk else shown(entry_path)
    if not found:
        text += (" with no partition-table id, and %s none for it"
                 % ("blkid reports" if source == BLKID
                    else UDEV + " records"))
    else:
        text += " with the partition-table id " + shown(found)
        if entry_path != disk:
            text += ", which %s carries" % disk
    return note(text)


def unfollowable_note(entry_path):
    return note("ignoreDrives.conf names %s with no partition-table id, and"
                " no listed disk has that name: the entry cannot be followed"
                % shown(entry_path))


def absent_note(entry_path, uuid):
    return note("ignoreDrives.conf names %s with the partition-table id %s,"
                " which no listed disk carries: that disk is not on this"
                " machine" % (shown(entry_path), shown(uuid)))


def timeout_note(disk, limit):
    """The note on a smartctl that the time limit ended; in the lab it
    hangs in the kernel, where no signal reaches it, so it is left behind."""
    return note("%s: smartctl ran past the time limit of %d s and did not"
                " end when killed: it is left behind; the disk's values are"
                " left out" % (disk, limit))


# smartctl's exit status is a bit mask; its manual names each bit. Bits 0
# to 2 say that it could not read the disk, bits 3 and 4 that the disk is
# failing.
READ_FAILURES = [
    (1 << 0, "command line did not parse"),
    (1 << 1, "device open failed, device did not return an IDENTIFY DEVICE"
             " structure, or device is in a low-power mode"),
    (1 << 2, "some SMART or other ATA command to the disk failed, or there"
             " was a checksum error in a SMART data structure"),
]
DISK_FAILING = [
    (1 << 3, 'SMART status check returned "DISK FAILING"'),
    (1 << 4, "found prefail Attributes <= threshold"),
]
# smartctl sets bit 0 alone, before it reads the disk; 126 and 127 are the
# system's statuses for a program it could not execute.
COMMAND_LINE = 1 << 0
NOT_EXECUTED = (126, 127)


def smartctl_errors(doc):
    """smartctl's own error messages in its JSON, in order."""
    messages = doc.get("smartctl", {}).get("messages", [])
    return [m["string"] for m in messages
            if isinstance(m, dict) and m.get("severity") == "error"
            and "string" in m]


def smartctl_notes(disk, rc, doc):
    """The lines the program writes on stderr after smartctl ran for `disk`
    and exited with `rc`: why it could not read the disk, with smartctl's
    own error messages, a warning when the disk is failing, and the health
    verdict's note on a disk at warn or fail."""
    status = "smartctl exit status %d" % rc
    notes = ""
    bits = (0 if rc in NOT_EXECUTED
            else COMMAND_LINE if rc & COMMAND_LINE else rc)
    failures = [what for bit, what in READ_FAILURES if bits & bit]
    if rc in NOT_EXECUTED:
        failures = ["not smartctl's own status: the tool could not be"
                    " executed"]
    if failures:
        notes += "kelvaro: %s: %s (%s)" % (disk, status, "; ".join(failures))
        errors = smartctl_errors(doc)
        if errors:
            notes += ": " + "; ".join(shown(e) for e in errors)
        notes += "\n"
    failing = [what for bit, what in DISK_FAILING if bits & bit]
    if failing:
        notes += ("kelvaro: %s: warning: the disk is failing: %s (%s)\n"
                  % (disk, status, "; ".join(failing)))
    verdict, reasons = health_oracle.verdict(doc, rc)
    if verdict in ("warn", "fail"):
        notes += "kelvaro: %s: %s: %s\n" % (disk, verdict, "; ".join(reasons))
    return notes


def expected_stdout(run):
    """Replays the run on the recorded tool outputs and returns the stdout
    the program must have printed, checking each tool run's arguments on the
    way; run.want_err collects what stderr must hold, the tools' own
    messages and the program's notes, in order. Returns None when the
    recorded runs do not follow the rules."""
    calls = list(run.calls)
    run.want_err = []

    def next_call(name, argv):
        if not calls:
            run.fail("missing tool run: ./%s %s" % (name, " ".join(argv)))
            return None
        call = calls.pop(0)
        if call.name != name or call.argv != argv:
            run.fail("tool run %d: expected ./%s %s, got %s"
                     % (len(run.calls) - len(calls) - 1, name,
                        " ".join(argv), call))
            return None
        run.want_err.append(call.err)
        return call

    def disk_id(disk):
        """(id, who gave it) for `disk`: with --no-wake its udev record,
        and blkid only for a disk without one; None when blkid's run is
        not the one expected."""
        if run.no_wake and run.udev is not None and disk in run.udev:
            return udev_ptuuid(run.udev[disk]), UDEV
        if run.no_wake:
            run.want_err.append(note(
                "udev's database gives no partition-table id for %s (no"
                " record of it): blkid reads it instead, and may wake the"
                " disk" % disk))
        blkid = next_call("blkid", [disk])
        return None if blkid is None else (ptuuid(blkid.out), BLKID)

    lines = list(HEADER)
    hwinfo = next_call("hwinfo", ["--short", "--disk"])
    if hwinfo is None:
        return None
    disks = hwinfo_disks(hwinfo.out)
    if not disks:
        run.want_err.append(no_sd_disk_note(hwinfo.out))
    listed = set(disks)
    entries = ignore_entries(run.ignore)
    if run.ignore is None:
        run.want_err.append(NO_IGNORE_FILE)
    # The name pass: each entry's path against the listed names.
    carried = set()
    for path, uuid in entries:
        kept = []
        for disk in disks:
            if disk != path:
                kept.append(disk)
                continue
            known = disk_id(disk)
            if known is None:
                return None
            found, source = known
            if found != uuid:
                run.want_err.append(uuid_note(disk, uuid, found, source))
                run.want_err.append(stop_note(ERROR_LINE + disk))
                lines.append(ERROR_LINE + disk)
                if calls:
                    run.fail("tool runs after the uuid mismatch: %s"
                             % ", ".join(str(c) for c in calls))
                return lines
            carried.add(found)
            run.want_err.append(left_out_note(disk, path, found, source))
        disks = kept
    # The id pass: entries that name no listed disk are followed by their
    # id, over one blkid run for each disk still in the list.
    followed = []
    for path, uuid in entries:
        if path in listed:
            continue
        if not uuid:
            run.want_err.append(unfollowable_note(path))
        else:
            followed.append((path, uuid))
    if followed:
        by_id = {}
        for path, uuid in followed:
            by_id.setdefault(uuid, path)
        found = {}
        source = {}
        for disk in disks:
            if disk not in found:
                known = disk_id(disk)
                if known is None:
                    return None
                found[disk], source[disk] = known
        seen = set(carried)
        kept = []
        for disk in disks:
            if found[disk] in by_id:
                seen.add(found[disk])
                run.want_err.append(
                    left_out_note(disk, by_id[found[disk]], found[disk],
                                  source[disk]))
            else:
                kept.append(disk)
        disks = kept
        for path, uuid in followed:
            if uuid not in seen:
                run.want_err.append(absent_note(path, uuid))
    blocks = []
    wake = ["-n", "standby"] if run.no_wake else []
    for disk in disks:
        smartctl = next_call("smartctl", ["--json", "-a"] + wake + [disk])
        if smartctl is None:
            return None
        if smartctl.rc is None:
            # The time limit ended it: no tagged lines, an empty block.
            if disk != run.hang:
                run.fail("%s: smartctl did not finish" % disk)
                return None
            run.want_err.append(timeout_note(disk, run.limit))
            blocks += report_block(disk, smart_values({}), run.edition)
            continue
        try:
            doc = json.loads(smartctl.out)
        except ValueError as e:
            run.fail("%s: smartctl printed no JSON (%s)" % (disk, e))
            return None
        run.want_err.append(smartctl_notes(disk, smartctl.rc, doc))
        lines += tagged_lines(smartctl.out, COUNTER_TAG[run.edition])
        blocks += report_block(disk, smart_values(doc), run.edition)
    if calls:
        run.fail("unexpected tool runs: %s" % ", ".join(str(c) for c in calls))
    return lines + [OPENING_RULE] + blocks + [CLOSING_RULE]


def check_values(run):
    """Each reported disk's block against the JSON of its own smartctl run,
    field by field, so a failure names the disk and the member."""
    report = parse_report(run.stdout)
    for call in run.calls_of("smartctl"):
        disk = call.argv[-1]
        if disk not in report:
            continue
        try:
            values = smart_values(json.loads(call.out))
        except ValueError:
            continue
        want = report_block(disk, values, run.edition)[:8]
        for got_line, want_line in zip(report[disk], want):
            if got_line != want_line:
                run.fail("%s: report has %r, smartctl's JSON gives %r"
                         % (disk, got_line, want_line))


def check_common(run):
    hwinfo = run.calls_of("hwinfo")
    if len(hwinfo) != 1:
        run.fail("hwinfo ran %d times, expected once" % len(hwinfo))
        return
    out = hwinfo[0].out
    disks = hwinfo_disks(out)
    # The lab itself: every sd disk that the kernel had listed once, the
    # node at index 2, and the two disks that are not sd listed too.
    kernel = ["/dev/" + d for d in run.block_devices if d.startswith("sd")]
    if sorted(disks) != sorted(kernel):
        run.fail("hwinfo listed %s, the kernel had %s"
                 % (names(disks), names(kernel)))
    lab = ALL_SD
    if run.scenario == "8-many-disks":
        lab = [sd_name(i) for i in range(len(ALL_SD) + MORE_DISKS)]
    if sorted(kernel) != sorted(lab):
        run.fail("the kernel had %s, the lab has %s"
                 % (names(kernel), names(lab)))
    for line in out.split("\n"):
        if "/dev/sd" in line and not line.startswith("  /dev/sd"):
            run.fail("hwinfo line without the node at index 2: %r" % line)
    for node in NOT_SD:
        if "  %s " % node not in out:
            run.fail("hwinfo did not list %s" % node)
    for path in run.reported_paths():
        if not path.startswith("/dev/sd"):
            run.fail("reported a disk that is not sd: %s" % path)
    for call in run.calls:
        if call.rc is None and not (call.name == "smartctl"
                                    and call.argv[-1] == run.hang):
            run.fail("%s did not finish" % call)
    expected = expected_stdout(run)
    want_err = "".join(run.want_err if expected is not None
                       else [c.err for c in run.calls])
    if run.stderr != want_err:
        run.fail("stderr is %r, expected the tools' messages and the"
                 " program's notes: %r" % (run.stderr, want_err))
    if expected is not None and run.output != "text":
        check_machine_output(run)
    elif expected is not None:
        got = run.stdout.split("\n")
        want = expected + [""]
        if got != want:
            diff = difflib.unified_diff(want, got, "expected", "stdout",
                                        lineterm="", n=1)
            run.fail("stdout differs from the expected output:\n    "
                     + "\n    ".join(list(diff)[:60]))
    check_values(run)


def check_machine_output(run):
    """A --json run: for each disk smartctl read, its exit status, its
    notes (the program's lines on stderr for it), that it was not taken
    for one left asleep (no disk of the lab is in standby), and its health
    verdict."""
    disks = {d.get("path"): d for d in json_disks(run.stdout)}
    if not disks:
        run.fail("stdout is not a --json document with disks: %r"
                 % run.stdout[:200])
        return
    for call in run.calls_of("smartctl"):
        disk = call.argv[-1]
        try:
            doc = json.loads(call.out)
        except ValueError:
            continue
        notes = [n[len("kelvaro: "):] for n in
                 smartctl_notes(disk, call.rc, doc).split("\n") if n]
        want = {"exit_status": call.rc, "asleep": False,
                "timed_out": False, "notes": notes}
        got = disks.get(disk, {}).get("smartctl", {})
        got = {key: got.get(key) for key in want}
        if got != want:
            run.fail("%s: stdout gives %r, smartctl's run gives %r"
                     % (disk, got, want))
        verdict, reasons = health_oracle.verdict(doc, call.rc)
        want_health = {"verdict": verdict, "reasons": reasons}
        got_health = disks.get(disk, {}).get("health")
        if got_health != want_health:
            run.fail("%s: stdout gives the health %r, smartctl's output %r"
                     % (disk, got_health, want_health))


def blkid_of(run, disk):
    return next((c for c in run.calls_of("blkid") if c.argv == [disk]), None)


def check_kept(run, removed):
    """The report holds every sd disk but `removed`, in hwinfo's order, and
    smartctl ran for exactly those disks, in that order."""
    order = hwinfo_disks(run.calls_of("hwinfo")[0].out)
    want = [d for d in order if d not in removed]
    if run.reported_paths() != want:
        run.fail("reported %s, expected %s"
                 % (names(run.reported_paths()), names(want)))
    ran = [c.argv[-1] for c in run.calls_of("smartctl")]
    if ran != want:
        run.fail("smartctl ran for %s, expected %s" % (names(ran), names(want)))


def check_blkid_runs(run, disks):
    ran = [c.argv for c in run.calls_of("blkid")]
    if ran != [[d] for d in disks]:
        run.fail("blkid ran with %s, expected once for each of %s"
                 % (ran, names(disks)))


def scenario_no_ignore_file(run):
    if run.rc != 0:
        run.fail("exit status %d, expected 0" % run.rc)
    check_blkid_runs(run, [])
    check_kept(run, [])
    # The lab must still show the hard cases to the program.
    docs = {c.argv[-1]: json.loads(c.out) for c in run.calls_of("smartctl")}
    needs = {
        "a model family (drive database match)":
            lambda d: "model_family" in d,
        "a self-test error count": lambda d: "error_count_total" in
            d.get("ata_smart_self_test_log", {}).get("standard", {}),
        "SCSI without model_name":
            lambda d: "scsi_model_name" in d and "model_name" not in d,
        "USB with none of the keys": lambda d: "user_capacity" not in d,
        "self-test entries with lifetime_hours":
            lambda d: "lifetime_hours" in json.dumps(d),
    }
    for what, has in needs.items():
        if not any(has(d) for d in docs.values()):
            run.fail("no disk in this run shows %s" % what)
    hours_lines = [l for c in run.calls_of("smartctl")
                   for l in c.out.split("\n") if '"hours": ' in l]
    if not any(l.rstrip().endswith(",") for l in hours_lines):
        run.fail('no disk printed an "hours" member followed by a comma')
    check_scsi_and_usb(run)


def check_scsi_and_usb(run):
    """Every SCSI disk of the lab is named by its scsi_model_name, which is
    all smartctl 7.3 prints for its model, and every USB disk makes
    smartctl exit with status 1 on a bridge it does not know, which the
    program explains on stderr."""
    report = parse_report(run.stdout)
    usb = ["/dev/sdaa", "/dev/sdab", "/dev/sdac"]
    scsi = ["/dev/sd" + c for c in "klmnopqrstuvwxyz"] + ["/dev/sdad"]
    for call in run.calls_of("smartctl"):
        disk = call.argv[-1]
        doc = json.loads(call.out)
        if disk in scsi:
            name = doc.get("scsi_model_name", "")
            if "model_name" in doc or not name:
                run.fail("%s: smartctl printed model_name %r and"
                         " scsi_model_name %r, the lab needs only the"
                         " second" % (disk, doc.get("model_name"), name))
            elif "ModelName:     " + name not in report.get(disk, []):
                run.fail("%s: report has %r, scsi_model_name is %r"
                         % (disk, report.get(disk, [""] * 3)[2], name))
        if disk in usb:
            errors = smartctl_errors(doc)
            if call.rc != 1 or not any("Unknown USB bridge" in e
                                       for e in errors):
                run.fail("%s: smartctl exited %d with %r, the lab needs 1"
                         " and an unknown USB bridge" % (disk, call.rc,
                                                        errors))
            note = ("kelvaro: %s: smartctl exit status 1 (command line did"
                    " not parse): %s\n" % (disk, shown(errors[0]) if errors
                                            else ""))
            if note not in run.stderr:
                run.fail("%s: stderr lacks %r" % (disk, note))


def scenario_ignored_disks(run):
    if run.rc != 0:
        run.fail("exit status %d, expected 0" % run.rc)
    gone = ["/dev/sda", "/dev/sdaa", "/dev/sdg", "/dev/sdh", "/dev/sdb"]
    check_blkid_runs(run, gone)
    check_kept(run, gone)
    facts = [
        ("/dev/sda", lambda o: ptuuid(o) == GPT_SDA and 'PTTYPE="gpt"' in o,
         "a GPT id"),
        ("/dev/sdaa", lambda o: ptuuid(o) == GPT_SDAA, "a GPT id"),
        ("/dev/sdg", lambda o: ptuuid(o) == MBR_SDG and 'PTTYPE="dos"' in o,
         "an 8-digit MBR id"),
        ("/dev/sdh", lambda o: "PTUUID" not in o and ' UUID="' in o
         and 'TYPE="ext4"' in o, "a whole-disk ext4 and no PTUUID"),
        ("/dev/sdb", lambda o: o == "", "nothing (blank disk)"),
    ]
    for disk, holds, what in facts:
        call = blkid_of(run, disk)
        if call is not None and not holds(call.out):
            run.fail("blkid %s printed %r, the scenario needs %s"
                     % (disk, call.out, what))


def scenario_wrong_uuid(run):
    if run.rc != 1:
        run.fail("exit status %d, expected 1" % run.rc)
    want = "\n".join(HEADER + [ERROR_LINE + "/dev/sde"]) + "\n"
    if run.stdout != want:
        run.fail("stdout is %r, expected %r" % (run.stdout, want))
    check_blkid_runs(run, ["/dev/sda", "/dev/sde"])
    if run.calls_of("smartctl"):
        run.fail("smartctl ran after the uuid mismatch")
    call = blkid_of(run, "/dev/sde")
    if call is not None and ptuuid(call.out) != GPT_SDE:
        run.fail("blkid /dev/sde printed %r, the scenario needs the id that"
                 " the ignore file has in capitals" % call.out)


def scenario_leading_field_absent_disk(run):
    if run.rc != 0:
        run.fail("exit status %d, expected 0" % run.rc)
    # /dev/sde by its name; then the entry for /dev/sdae, which names no
    # listed disk, is followed by its id over every disk still in the list.
    order = hwinfo_disks(run.calls_of("hwinfo")[0].out)
    check_blkid_runs(run, ["/dev/sde"] + [d for d in order if d != "/dev/sde"])
    check_kept(run, ["/dev/sde"])
    if absent_note("/dev/sdae", ignore_entries(run.ignore)[-1][1]) \
            not in run.stderr:
        run.fail("stderr lacks the note on /dev/sdae, which no disk carries")
    call = blkid_of(run, "/dev/sde")
    if call is not None and ptuuid(call.out) != GPT_SDE:
        run.fail("blkid /dev/sde printed %r" % call.out)


GPT_SDF = "4d4fe391-d328-468c-ba10-ad45f6f592c3"
MBR_SDM = "00c0ffee"


def check_followed(run, gone):
    """The id pass ran: no entry names a listed disk, so blkid ran once for
    each listed disk, in hwinfo's order, and smartctl never for `gone`."""
    order = hwinfo_disks(run.calls_of("hwinfo")[0].out)
    check_blkid_runs(run, order)
    for path, _ in ignore_entries(run.ignore):
        if path in order or path[len("/dev/"):] in run.block_devices:
            run.fail("the entry %s names a disk that is there" % path)
    for disk in gone:
        read = [str(c) for c in run.calls_of("smartctl") if disk in c.argv]
        if read:
            run.fail("smartctl read the protected disk: %s" % ", ".join(read))
    check_kept(run, gone)


def scenario_moved_disks(run):
    if run.rc != 0:
        run.fail("exit status %d, expected 0" % run.rc)
    gone = {"/dev/sdf": ("/dev/sdaf", GPT_SDF, 'PTTYPE="gpt"'),
            "/dev/sdm": ("/dev/sdzz", MBR_SDM, 'PTTYPE="dos"')}
    check_followed(run, list(gone))
    for disk, (entry, uuid, table) in gone.items():
        call = blkid_of(run, disk)
        if call is not None and (ptuuid(call.out) != uuid
                                 or table not in call.out):
            run.fail("blkid %s printed %r, the scenario needs %s and %s"
                     % (disk, call.out, uuid, table))
        if left_out_note(disk, entry, uuid) not in run.stderr:
            run.fail("stderr lacks the note on %s, left out by %s"
                     % (disk, entry))


def scenario_absent_disk(run):
    if run.rc != 0:
        run.fail("exit status %d, expected 0" % run.rc)
    check_followed(run, [])
    [(path, uuid)] = ignore_entries(run.ignore)
    if absent_note(path, uuid) not in run.stderr:
        run.fail("stderr lacks the note on %s, which no disk carries" % path)


def scenario_hung_disk(run):
    """smartctl hangs on the scsi_debug disk: the run waits the time limit
    and the grace for it, no longer, leaves that disk's block empty with a
    note, and reads every other disk."""
    if run.rc != 0:
        run.fail("exit status %d, expected 0" % run.rc)
    check_kept(run, [])
    calls = run.calls_of("smartctl")
    hung = [c for c in calls if c.argv[-1] == HUNG_DISK]
    if len(hung) != 1 or hung[0].rc is not None:
        run.fail("%s did not hang: smartctl %s" % (
            HUNG_DISK, "exited %s" % hung[0].rc if hung else "never ran"))
        return
    call = hung[0]
    empty = report_block(HUNG_DISK, smart_values({}), run.edition)[:8]
    if parse_report(run.stdout).get(HUNG_DISK) != empty:
        run.fail("%s: the block is %r, expected the empty block %r"
                 % (HUNG_DISK, parse_report(run.stdout).get(HUNG_DISK),
                    empty))
    # From the hung smartctl's start to the next tool run, or to the end.
    after = [c.start for c in run.calls if c.start > call.start]
    done = min(after) if after else run.times["exit"]
    held = done - call.start
    most = run.limit + GRACE + SLACK
    run.figures.append("%s held the run %.1f s (limit %d s)"
                       % (HUNG_DISK, held, run.limit))
    if not run.limit - 0.5 <= held <= most:
        run.fail("%s held the run %.1f s; the limit is %d s, the grace %.0f s"
                 % (HUNG_DISK, held, run.limit, GRACE))
    # Nothing left behind may keep the caller waiting for the end of the
    # program's output.
    for stream in ("stdout", "stderr"):
        closed = run.times[stream + "-closed"] - run.times["exit"]
        if closed > 1.0:
            run.fail("%s stayed open %.1f s after the run" % (stream, closed))
    # The smartctl left behind must have outlived the limit and the grace,
    # or this run did not show a hung disk at all.
    lived = run.times["leftover-ended"] - call.start
    run.figures.append("the smartctl left behind ended after %.1f s" % lived)
    if lived <= run.limit + GRACE:
        run.fail("the hung smartctl ended after %.1f s, within the limit and"
                 " the grace: the disk did not hang long enough" % lived)


def scenario_many_disks(run):
    """330 disks, names far past /dev/sdz: every one reported, each block
    checked against its own smartctl run."""
    if run.rc != 0:
        run.fail("exit status %d, expected 0" % run.rc)
    check_kept(run, [])
    want = len(ALL_SD) + MORE_DISKS
    got = len(run.reported_paths())
    last = sd_name(want - 1)
    if got != want or last not in run.reported_paths():
        run.fail("reported %d disks, expected %d up to %s" % (got, want, last))
    run.figures.append("%d disks in %.0f s" % (
        got, run.times["exit"] - run.times["start"]))


def check_no_wake_json_run(run):
    """A run with --no-wake and --json that ends with status 0 and runs
    blkid for no disk."""
    if run.rc != 0:
        run.fail("exit status %d, expected 0" % run.rc)
    if not run.no_wake or run.output != "json":
        run.fail("the run had %s; the scenario needs --no-wake and --json"
                 % run.args)
    check_blkid_runs(run, [])


def scenario_stopped_disk(run):
    """The scsi_debug disk is stopped: smartctl, told "-n standby" or not,
    cannot read it and says nothing of standby; the program, with
    --no-wake, reports it as a disk it could not read, not as one asleep,
    and leaves it stopped."""
    check_no_wake_json_run(run)
    check_kept(run, [])
    for when, what in (("before", "before the run"),
                       ("after", "after the run"),
                       ("plain", 'after smartctl without "-n standby"')):
        rc, out = run.turs[when]
        if rc != 2 or "not ready" not in out.lower():
            run.fail("sg_turs %s: status %s, %r; the stopped disk must be"
                     " not ready" % (what, rc, out))
    call = next((c for c in run.calls_of("smartctl")
                 if c.argv[-1] == STOPPED_DISK), None)
    plain_rc, plain_out = run.plain
    for argv, rc, out in ((call.argv if call else None,
                           call.rc if call else None,
                           call.out if call else ""),
                          (["--json", "-a", STOPPED_DISK], plain_rc,
                           plain_out)):
        try:
            doc = json.loads(out)
        except ValueError:
            doc = {}
        if rc != 2 or not doc or "messages" in doc.get("smartctl", {}) \
                or "power_mode" in doc:
            run.fail("smartctl %s exited %s with messages %r and power_mode"
                     " %r; the lab needs 2, JSON and neither" % (
                         argv, rc, doc.get("smartctl", {}).get("messages"),
                         doc.get("power_mode")))
    note = ("kelvaro: %s: smartctl exit status 2 (device open failed,"
            % STOPPED_DISK)
    if note not in run.stderr:
        run.fail("stderr lacks %r" % note)
    if "standby" in run.stderr:
        run.fail("stderr speaks of standby: %r" % run.stderr)


def scenario_udev_ids(run):
    """With --no-wake, the ids come from udev's records of the disks, which
    udev wrote when it probed them: blkid runs for no disk, the GPT disk
    named by the ignore file and the one followed by its id are left out
    with the ids their records hold, and every other disk is read."""
    check_no_wake_json_run(run)
    check_kept(run, ["/dev/sda", "/dev/sde"])
    order = hwinfo_disks(run.calls_of("hwinfo")[0].out)
    missing = [d for d in order if d not in (run.udev or {})]
    if missing:
        run.fail("udev kept no record of %s" % names(missing))
    for disk, uuid in (("/dev/sda", GPT_SDA), ("/dev/sde", GPT_SDE)):
        record = (run.udev or {}).get(disk, "")
        if udev_ptuuid(record) != uuid or \
                "E:ID_PART_TABLE_TYPE=gpt" not in record.split("\n"):
            run.fail("udev's record of %s gives the id %r, the scenario"
                     " needs the GPT id %s" % (disk, udev_ptuuid(record),
                                               uuid))
    try:
        left = json.loads(run.stdout).get("left_out")
    except (ValueError, AttributeError):
        left = None
    want = [{"path": "/dev/sda", "ignore_entry": "/dev/sda",
             "ptuuid": GPT_SDA},
            {"path": "/dev/sde", "ignore_entry": "/dev/sdzx",
             "ptuuid": GPT_SDE}]
    if left != want:
        run.fail("left_out is %r, expected %r" % (left, want))


# Each scenario with its check and the editions that run it. The hung disk
# and the many disks each run in one edition: they test the runs of the
# tools and the list, which the editions share.
SCENARIOS = {
    "1-no-ignore-file": (scenario_no_ignore_file, EDITIONS),
    "2-ignored-disks": (scenario_ignored_disks, EDITIONS),
    "3-wrong-uuid": (scenario_wrong_uuid, EDITIONS),
    "4-leading-field-absent-disk": (scenario_leading_field_absent_disk,
                                    EDITIONS),
    "5-moved-disks": (scenario_moved_disks, EDITIONS),
    "6-absent-disk": (scenario_absent_disk, EDITIONS),
    "7-hung-disk": (scenario_hung_disk, ["kelvaro"]),
    "8-many-disks": (scenario_many_disks, ["kelvaro-spinup"]),
    # With --no-wake and --json, in one edition: the editions take
    # smartctl's status the same way.
    "9-stopped-disk": (scenario_stopped_disk, ["kelvaro"]),
    # With --no-wake and --json, in one edition: the ignore check is the
    # same code in both.
    "10-udev-ids": (scenario_udev_ids, ["kelvaro"]),
}


def main(argv):
    if len(argv) != 2:
        print(__doc__.split("\n\n")[1])
        return 2
    outdir = argv[1]
    failed = 0
    prepare_rc = os.path.join(outdir, "prepare.rc")
    if not os.path.exists(prepare_rc) or read_text(prepare_rc).strip() != "0":
        print("FAIL  prepare-disks.sh did not put the disks in their state:")
        print(read_text(os.path.join(outdir, "prepare.log"))
              if os.path.exists(os.path.join(outdir, "prepare.log")) else "")
        failed += 1
    runs = 0
    for scenario, (check, editions) in SCENARIOS.items():
        for edition in editions:
            runs += 1
            name = "%s %s" % (edition, scenario)
            try:
                run = Run(outdir, edition, scenario)
            except (OSError, ValueError) as e:
                print("FAIL  %s: no complete result (%s)" % (name, e))
                failed += 1
                continue
            try:
                check_common(run)
                check(run)
            except Exception as e:  # a malformed record is a failed run
                run.fail("checker stopped: %r" % e)
            if run.problems:
                failed += 1
                print("FAIL  %s (exit %d, %d tool runs)"
                      % (name, run.rc, len(run.calls)))
                for p in run.problems:
                    print("  - " + p)
                tail = run.stdout.rstrip("\n").split("\n")[-2:]
                print("  stdout ends: %s" % " | ".join(tail))
            else:
                print("ok    %s (exit %d, %d tool runs, %d disks reported)"
                      % (name, run.rc, len(run.calls),
                         len(run.reported_paths())))
            for figure in run.figures:
                print("      " + figure)
    print("FAILED: %d problems" % failed if failed
          else "all %d runs passed" % runs)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
