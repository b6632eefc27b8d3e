// Parvane's main dialog choosing a section, measured on the test device's
// 60-parameter section and on the benchmark device's 4000-parameter one,
// each device in a child process behind a FIFO pair. Per section it prints:
//
//  - the time from choosing the section to the first value shown in its
//    pane, against one second;
//  - the longest stall of the GUI thread from the choice until every row
//    is made and a second after, against 100 ms (a 2 ms heartbeat timer
//    measures the gaps between its runs);
//  - the longest stall when the user leaves the section for another one;
//  - the CPU time Parvane (this process, every thread) and the device spend
//    while the section stays shown for 10 s, and Parvane's share against
//    three times the device's.
//
// --short: the CI run (the section stays shown for 2 s).
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>
#include <string>
#include <unistd.h>

#include "devicelauncher.h"
#include "editpane.h"
#include "objtree.h"
#include "paramtree.h"
#include "paramtreedlg.h"
#include "parvane/xpcore.h"
#include "vpipe.h"

namespace {

struct Figures {
  int rows = 0;
  double firstValueMs = -1;
  double allVisibleMs = -1;
  double longestStallMs = 0;
  double choiceMs = 0;  // the choice itself: the pane built and subscribed
  double allRowsMs = -1;
  double leaveStallMs = 0;
  double shownSeconds = 0;  // the section shown while CPU time was counted
  double parvaneCpuS = -1;
  double deviceCpuS = -1;
};

bool Showing(const QLineEdit *edit) {
  return edit != nullptr && !edit->text().isEmpty() && edit->text() != "-----";
}

// Opens the description on the device's pipe, shows the main dialog and
// chooses the section "Bulk"; waits at most 60 s for its visible rows.
Figures ChooseSection(const std::string &xml, const std::string &pipe, pid_t device, double shownSeconds) {
  Figures f;
  auto core = CXpCore::Create(xml, XFromUtf8(pipe), 0, 0, 0);
  if (core->GetOpenStatus() != 0) {
    std::fprintf(stderr, "no connection to %s\n", pipe.c_str());
    return f;
  }
  auto dialog = CParamTreeDlg::Create(core.get(), "Bench", {});
  uint8_t single = 0;
  dialog->SetSingleExpand(&single);
  dialog->InitDialog();
  dialog->show();
  CObjTreeCtrl *tree = dialog->Tree()->TreeCtrl();
  const QModelIndex param = tree->Model()->index(0, 0);
  QModelIndex bulk;
  for (int row = 0; row < tree->Model()->rowCount(param); row++) {
    if (tree->Model()->index(row, 0, param).data().toString() == "Bulk") {
      bulk = tree->Model()->index(row, 0, param);
    }
  }
  // Settle: the dialog drawn, the software information read.
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 500) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }

  QElapsedTimer clock;
  qint64 last = 0;
  QTimer heartbeat;
  heartbeat.setInterval(2);
  QObject::connect(&heartbeat, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    f.longestStallMs = std::max(f.longestStallMs, (now - last) / 1e6);
    last = now;
  });
  bool chosen = false;
  std::vector<QPointer<QLineEdit>> visible;
  QTimer::singleShot(0, [&] {
    clock.start();
    last = 0;
    heartbeat.start();
    tree->setCurrentIndex(bulk);
    f.choiceMs = clock.nsecsElapsed() / 1e6;
    chosen = true;
  });
  QElapsedTimer limit;
  limit.start();
  while (limit.elapsed() < 60000) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!chosen) {
      continue;
    }
    CEditPane *pane = dialog->Tree()->Pane();
    if (visible.empty() && pane != nullptr) {
      // Looked up once: a search of every control on each poll would load
      // the GUI thread it measures.
      for (int row = 0; row < std::min(pane->RowCount(), pane->VisibleRows()); row++) {
        visible.emplace_back(dialog->findChild<QLineEdit *>(
            QString::number(CParamEditTree::kPaneFirstId + 3 * row + 1), Qt::FindDirectChildrenOnly));
      }
    }
    const auto shown = std::count_if(visible.begin(), visible.end(), [](auto &e) { return Showing(e); });
    if (shown > 0 && f.firstValueMs < 0) {
      f.firstValueMs = clock.nsecsElapsed() / 1e6;
    }
    if (!visible.empty() && shown == static_cast<long>(visible.size()) && f.allVisibleMs < 0) {
      f.allVisibleMs = clock.nsecsElapsed() / 1e6;
      f.rows = pane->RowCount();
    }
    if (f.allVisibleMs >= 0 && pane->MadeRows() == pane->RowCount()) {
      if (f.allRowsMs < 0) {
        f.allRowsMs = clock.nsecsElapsed() / 1e6;
      }
      // A second of reading every row goes into the stall figure too.
      if (clock.nsecsElapsed() / 1e6 > f.allRowsMs + 1000) {
        break;
      }
    }
  }
  // The section stays shown: what Parvane and the device spend on it.
  if (f.allRowsMs >= 0) {
    const double ownBefore = qeltest::OwnCpuSeconds();
    const double deviceBefore = qeltest::ProcessCpuSeconds(device);
    // The event loop waits as the program's own does: a loop of
    // processEvents would spin and count its own spinning, and so would the
    // heartbeat.
    heartbeat.stop();
    QElapsedTimer shown;
    shown.start();
    QEventLoop wait;
    QTimer::singleShot(static_cast<int>(shownSeconds * 1000), Qt::PreciseTimer, &wait, &QEventLoop::quit);
    wait.exec();
    f.shownSeconds = shown.elapsed() / 1000.0;
    f.parvaneCpuS = qeltest::OwnCpuSeconds() - ownBefore;
    const double deviceAfter = qeltest::ProcessCpuSeconds(device);
    if (deviceBefore >= 0 && deviceAfter >= 0) {
      f.deviceCpuS = deviceAfter - deviceBefore;
    }
    last = clock.nsecsElapsed();
    heartbeat.start();
  }
  // Leaving the section: its rows and their reads go.
  const double stallBefore = f.longestStallMs;
  f.longestStallMs = 0;
  bool left = false;
  QTimer::singleShot(0, [&] {
    tree->setCurrentIndex(tree->Model()->index(0, 0, param));
    left = true;
  });
  QElapsedTimer leave;
  while (!left || leave.elapsed() < 500) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    if (left && !leave.isValid()) {
      leave.start();
    }
  }
  f.leaveStallMs = f.longestStallMs;
  f.longestStallMs = stallBefore;
  heartbeat.stop();
  dialog.reset();
  return f;
}

void Print(const char *what, const Figures &f) {
  if (f.allVisibleMs < 0) {
    std::printf(
        "%s: the visible rows got no values within 60 s (first value %.0f ms, longest stall %.0f ms)\n", what,
        f.firstValueMs, f.longestStallMs);
    return;
  }
  std::printf(
      "%s, %d parameters: first value %.1f ms against 1000 ms, ratio %.3f; all visible rows %.1f ms (choice "
      "itself %.1f ms)\n",
      what, f.rows, f.firstValueMs, f.firstValueMs / 1000.0, f.allVisibleMs, f.choiceMs);
  std::printf(
      "%s, %d parameters: longest GUI stall %.1f ms against 100 ms, ratio %.3f (every row made at %.0f ms, "
      "then a second of reading)\n",
      what, f.rows, f.longestStallMs, f.longestStallMs / 100.0, f.allRowsMs);
  std::printf("%s, %d parameters: longest GUI stall leaving the section %.1f ms against 100 ms, ratio %.3f\n",
              what, f.rows, f.leaveStallMs, f.leaveStallMs / 100.0);
  if (f.parvaneCpuS >= 0 && f.deviceCpuS > 0) {
    std::printf(
        "%s, %d parameters: shown %.1f s, CPU Parvane %.3f s (%.1f %% of a core), device %.3f s (%.1f %%); "
        "Parvane/device %.2f against 3, ratio %.3f\n",
        what, f.rows, f.shownSeconds, f.parvaneCpuS, 100 * f.parvaneCpuS / f.shownSeconds, f.deviceCpuS,
        100 * f.deviceCpuS / f.shownSeconds, f.parvaneCpuS / f.deviceCpuS, f.parvaneCpuS / f.deviceCpuS / 3);
  } else if (f.parvaneCpuS >= 0) {
    std::printf("%s, %d parameters: shown %.1f s, CPU Parvane %.3f s, the device's CPU time not read\n", what,
                f.rows, f.shownSeconds, f.parvaneCpuS);
  }
}

}  // namespace

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  char tmpl[] = "/tmp/parvanewinbenchXXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    return 1;
  }
  const std::string dir = tmpl;
  VPipeSetDirectory((dir + "/qel-virtpipe").c_str());
  int rc = 0;
  struct Device {
    const char *name;
    const char *program;
    const char *xml;
  };
  const bool brief = argc > 1 && std::strcmp(argv[1], "--short") == 0;
  const Device devices[] = {{"small section", qeltest::TestDeviceProgram(), qeltest::TestDeviceDescription()},
                            {"large section", TESTDEVICE_LARGE_PROGRAM, TESTDEVICE_LARGE_XML}};
  for (const Device &d : devices) {
    qeltest::DeviceProcess device;
    const std::string pipe = std::string("ParvaneWinBench") + std::to_string(getpid());
    if (!device.Start(d.program, {"--pipe", pipe}, dir, {{"XDG_RUNTIME_DIR", dir}})) {
      std::fprintf(stderr, "the device did not start: %s\n", device.error().c_str());
      rc = 1;
      continue;
    }
    const Figures f = ChooseSection(d.xml, pipe, device.pid(), brief ? 2.0 : 10.0);
    Print(d.name, f);
    if (f.allVisibleMs < 0) {
      rc = 1;
    }
    device.Stop();
  }
  VPipeSetDirectory(nullptr);
  const std::string cmd = "rm -rf '" + dir + "'";
  (void)!std::system(cmd.c_str());
  return rc;
}
