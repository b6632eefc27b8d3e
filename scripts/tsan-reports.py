#!/usr/bin/env python3
"""Sorts the ThreadSanitizer reports of a run into Qt's own and ours.

  scripts/tsan-reports.py LOG...

Each LOG is a file the sanitizer wrote (log_path). Every report of ours is
printed whole and makes the exit status 1; Qt's own are counted per program.

Debian's Qt is not built with the sanitizer. Its code is not instrumented: of
what it does the sanitizer sees only its calls into the C library (memcpy,
malloc, free, pthread_*), not its own locks and semaphores, which are
atomics and futexes. Work that Qt hands to threads of its own (the raster
painter's parallel fills on the global thread pool, the file dialog's
QFileInfoGatherer, the xcb event reader) then shows as races between those
calls. A report is Qt's own only when all of these hold:
  - it is a data race;
  - each of its two accesses runs on a QThread (created by QThread::start;
    our code starts none) or on the main thread, and at least one on a
    QThread: an access on a thread of ours is ours, whatever code made it;
  - on a QThread every frame of the access is in a shared library, never in
    one of our programs (ours are linked statically): code of ours that Qt
    calls there makes the access ours;
  - on the main thread, where our code calls into Qt, the access is made by
    Qt: the first frame past the sanitizer's own interceptor is in a Qt
    library (the frames below it are our callers);
  - the memory is none of our programs': a heap block is one that Qt
    allocated by the same rules, a global one of a library's.
Anything else in a log (another kind of report, a sanitizer failure) is ours.
"""
import os
import re
import sys

SEPARATOR = "=================="
FRAME = re.compile(r"^\s+#\d+ (?P<func>.*) (?P<src>\S+) \((?P<module>[^()]*?)\+0x[0-9a-f]+\)(?: \(BuildId: \w+\))?$")
ACCESS = re.compile(r"^  (Previous )?(atomic )?(read|write)\b.* by (main thread|thread (T\d+))", re.IGNORECASE)
THREAD = re.compile(r"^  Thread (T\d+)\b")
QT_LIBRARY = re.compile(r"(^|/)libQt6\w*\.so")


def is_library(module):
    return ".so" in os.path.basename(module) or module.startswith("memfd:")


def sections(report):
    """The report's sections: (heading, frames), frames as match objects."""
    result = []
    for line in report.splitlines():
        if re.match(r"^  \S", line):
            result.append((line, []))
        elif result:
            frame = FRAME.match(line)
            if frame:
                result[-1][1].append(frame)
    return result


def past_interceptors(frames):
    """The frames past the sanitizer's interceptors (which are in the program
    and have no source)."""
    for n, frame in enumerate(frames):
        if frame.group("src") != "<null>" or is_library(frame.group("module")):
            return frames[n:]
    return []


def made_by_qt(frames, thread, qthreads):
    """Whether Qt made the access (or the allocation) of these frames on this
    thread (None: the main thread)."""
    frames = past_interceptors(frames)
    if not frames:
        return False
    if thread in qthreads:
        return all(is_library(frame.group("module")) for frame in frames)
    if thread is not None:
        return False
    return QT_LIBRARY.search(frames[0].group("module")) is not None


def qt_own(report):
    if not re.search(r"WARNING: ThreadSanitizer: data race \(pid=", report):
        return False
    parts = sections(report)
    qthreads = set()
    for heading, frames in parts:
        thread = THREAD.match(heading)
        if thread and len(frames) > 1 and frames[0].group("func") == "pthread_create" \
                and frames[1].group("func").startswith("QThread::start"):
            qthreads.add(thread.group(1))
    accesses = []
    for heading, frames in parts:
        access = ACCESS.match(heading)
        if access:
            accesses.append((access.group(5), frames))
    if len(accesses) != 2 or not any(thread in qthreads for thread, _ in accesses):
        return False
    if not all(made_by_qt(frames, thread, qthreads) for thread, frames in accesses):
        return False
    for heading, frames in parts:
        if heading.startswith("  Location is heap block"):
            owner = re.search(r"allocated by (main thread|thread (T\d+))", heading)
            if owner is None or not made_by_qt(frames, owner.group(2), qthreads):
                return False
        elif heading.startswith("  Location is global"):
            module = re.search(r"\(([^()]*(?:\([^()]*\)[^()]*)*)\+0x[0-9a-f]+\)\s*$", heading)
            if module is None or not is_library(module.group(1)):
                return False
    return True


def program(report):
    """The program the report came from: the module of its first frame that
    is in no library (the sanitizer's interceptors are in the program)."""
    for line in report.splitlines():
        frame = FRAME.match(line)
        if frame and not is_library(frame.group("module")):
            return os.path.basename(frame.group("module"))
    return "?"


def pieces(text):
    """The reports of one log and whatever else it holds."""
    reports, other = [], []
    blocks = text.split(SEPARATOR + "\n")
    for block in blocks:
        if "WARNING: ThreadSanitizer:" in block:
            reports.append(block)
        else:
            rest = [line for line in block.splitlines()
                    if line.strip() and not re.match(r"^ThreadSanitizer: reported \d+ warnings$", line)]
            if rest:
                other.append("\n".join(rest))
    return reports, other


def main(logs):
    ours = 0
    qt = {}
    for log in logs:
        with open(log, errors="replace") as f:
            reports, other = pieces(f.read())
        for report in reports:
            if qt_own(report):
                qt[program(report)] = qt.get(program(report), 0) + 1
                continue
            ours += 1
            print("== ThreadSanitizer report in %s (%s)" % (program(report), log))
            print(report.rstrip())
        for text in other:
            ours += 1
            print("== ThreadSanitizer output (%s)" % log)
            print(text)
    for name in sorted(qt):
        print("Qt's own ThreadSanitizer reports in %s: %d" % (name, qt[name]))
    if ours:
        print("ThreadSanitizer reports of ours: %d" % ours)
    return 1 if ours else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
