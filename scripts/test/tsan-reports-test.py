#!/usr/bin/env python3
"""scripts/tsan-reports.py on reports put together from the frames the
sanitizer prints: only a race wholly inside Qt's threads is Qt's own; one
access of ours, a thread of ours, memory of ours or anything but a data race
fails the run."""
import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tsan-reports.py")
spec = importlib.util.spec_from_file_location("tsan_reports", SCRIPT)
tsan_reports = importlib.util.module_from_spec(spec)
spec.loader.exec_module(tsan_reports)

PROGRAM = "window_tests"


def frames(*lines):
    return "\n".join("    #%d %s" % (n, line) for n, line in enumerate(lines))


def interceptor(name):
    return "%s <null> (%s+0x6c344) (BuildId: 4880)" % (name, PROGRAM)


def qt(func="<null>", library="libQt6Gui.so.6"):
    return "%s <null> (%s+0x1edc4c) (BuildId: 6976)" % (func, library)


def ours(func="LumetraDialog::exchange()"):
    return "%s app/lumetra/src/window/lumetradialog.cpp:176:24 (%s+0x135219) (BuildId: 4880)" % (func, PROGRAM)


def main_entry():
    return "__libc_start_call_main csu/../sysdeps/nptl/libc_start_call_main.h:58:16 (libc.so.6+0x27249) (BuildId: 93ac)"


QT_POOLED = """  Thread T5 'Thread (pooled)' (tid=20536, running) created by main thread at:
""" + frames(interceptor("pthread_create"), qt("QThread::start(QThread::Priority)", "libQt6Core.so.6"),
             ours("DeviceWindowsTest::OpenVirtual()"), main_entry())

TICK_THREAD = """  Thread T5 (tid=20536, running) created by thread T4 at:
""" + frames(interceptor("pthread_create"), ours("TickTimerInitialize"), ours("TimeTicksHWInitialize"))
# The tick thread beside Qt's pool, as T7.
POOL_AND_TICK = QT_POOLED + "\n\n" + TICK_THREAD.replace("Thread T5", "Thread T7")

QT_PAINT = frames(interceptor("memmove"), qt(), ours("QTest::mouseClick()"), ours("DeviceWindowsTest::run()"), main_entry())
QT_FILL = frames(interceptor("memmove"), qt())
QT_HEAP = """  Location is heap block of size 4098 at 0x7b840000f000 allocated by main thread:
""" + frames(interceptor("realloc"), qt("QArrayData::reallocateUnaligned()", "libQt6Core.so.6"), ours("DeviceWindowsTest::run()"))


def race(first, second, thread=QT_POOLED, location=QT_HEAP, kind="data race"):
    return """WARNING: ThreadSanitizer: %s (pid=19557)
  Write of size 8 at 0x7b840000f9a0 by main thread:
%s

  Previous write of size 8 at 0x7b840000f9a0 by thread T5 (mutexes: write M0):
%s

%s

%s

SUMMARY: ThreadSanitizer: %s (/build/%s+0x6c344) (BuildId: 4880) in memmove
""" % (kind, first, second, location, thread, kind, PROGRAM)


CASES = [
    # (what, report, Qt's own)
    ("painter's parallel fill on Qt's pool", race(QT_PAINT, QT_FILL), True),
    ("two threads of Qt's pool",
     race(QT_FILL, QT_FILL, thread=QT_POOLED + "\n\n" + QT_POOLED.replace("Thread T5", "Thread T6"))
     .replace("by main thread:", "by thread T6:", 1), True),
    ("the window's own write against Qt's pool", race(frames(interceptor("memmove"), ours(), main_entry()), QT_FILL), False),
    ("a write of ours with no interceptor", race(frames(ours(), main_entry()), QT_FILL), False),
    ("code of ours on a thread of Qt's", race(QT_PAINT, frames(interceptor("memmove"), ours())), False),
    ("Qt's calls on two threads of ours", race(QT_PAINT, QT_FILL, thread=TICK_THREAD), False),
    ("Qt's calls on a thread of ours against Qt's pool",
     race(QT_PAINT, QT_FILL, thread=POOL_AND_TICK).replace("by main thread:", "by thread T7:", 1), False),
    ("code of ours that Qt calls on its thread, calling into Qt",
     race(QT_PAINT, frames(interceptor("memmove"), qt(), ours("CChartCtrl::paintEvent(QPaintEvent*)"))), False),
    ("a heap block Qt allocated on its thread for code of ours",
     race(QT_PAINT, QT_FILL, location=QT_HEAP.replace("by main thread:", "by thread T5:")
          + "\n" + frames(ours("CChartSerie::AddPoints()"))), False),
    ("a library other than Qt on the main thread",
     race(frames(interceptor("free"), qt("<null>", "libxcb.so.1")), QT_FILL), False),
    ("a library other than Qt on Qt's event reader",
     race(QT_PAINT, frames(interceptor("memcpy"), qt("<null>", "libxcb.so.1"))), True),
    ("a library other than Qt called by code of ours on the main thread",
     race(frames(interceptor("memcpy"), qt("<null>", "libc.so.6"), ours(), main_entry()), QT_FILL), False),
    ("a heap block our code allocated",
     race(QT_PAINT, QT_FILL, location="  Location is heap block of size 64 at 0x7b04 allocated by main thread:\n"
          + frames(interceptor("operator new(unsigned long)"), ours("CChartSerie::CChartSerie()"))), False),
    ("a global of our program",
     race(QT_PAINT, QT_FILL,
          location="  Location is global 'gSimIODevice' of size 40 at 0x5581 (%s+0x1f2a40)" % PROGRAM), False),
    ("a global of the X server's shared memory",
     race(QT_PAINT, QT_FILL, location="  Location is global '??' at 0x7f00 (memfd:xorg (deleted)+0x4c0)"), True),
    ("a lock-order inversion", race(QT_PAINT, QT_FILL, kind="lock-order-inversion (potential deadlock)"), False),
    ("a use after free", race(QT_PAINT, QT_FILL, kind="heap-use-after-free"), False),
]


class QtOwnTest(unittest.TestCase):
    def test_cases(self):
        for what, report, own in CASES:
            with self.subTest(what):
                self.assertEqual(tsan_reports.qt_own(report), own)

    def test_program_is_named_by_its_first_frame_outside_the_libraries(self):
        self.assertEqual(tsan_reports.program(CASES[0][1]), PROGRAM)


class LogTest(unittest.TestCase):
    def run_on(self, *texts):
        with tempfile.TemporaryDirectory() as folder:
            logs = []
            for n, text in enumerate(texts):
                logs.append(os.path.join(folder, "tsan.%d" % (100 + n)))
                with open(logs[-1], "w") as f:
                    f.write(text)
            return subprocess.run([sys.executable, SCRIPT] + logs, capture_output=True, text=True)

    @staticmethod
    def log(*reports):
        separator = "==================\n"
        return "".join(separator + report + separator for report in reports) + \
            "ThreadSanitizer: reported %d warnings\n" % len(reports)

    def test_qt_own_reports_pass_and_are_counted(self):
        result = self.run_on(self.log(race(QT_PAINT, QT_FILL), race(QT_PAINT, QT_FILL)))
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn("Qt's own ThreadSanitizer reports in %s: 2" % PROGRAM, result.stdout)

    def test_one_report_of_ours_among_qt_own_fails_and_is_shown_whole(self):
        mine = race(frames(interceptor("memmove"), ours(), main_entry()), QT_FILL)
        result = self.run_on(self.log(race(QT_PAINT, QT_FILL)), self.log(mine))
        self.assertEqual(result.returncode, 1)
        self.assertIn("LumetraDialog::exchange()", result.stdout)
        self.assertIn("ThreadSanitizer reports of ours: 1", result.stdout)

    def test_other_output_of_the_sanitizer_fails(self):
        result = self.run_on("FATAL: ThreadSanitizer: unexpected memory mapping 0x7f00-0x7f10\n")
        self.assertEqual(result.returncode, 1)
        self.assertIn("unexpected memory mapping", result.stdout)


if __name__ == "__main__":
    unittest.main()
