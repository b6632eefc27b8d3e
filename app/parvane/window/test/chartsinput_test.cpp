// The Charts window takes the user's input while the main dialog runs its
// modal loop: the whole program against the test device in a child process,
// driven only by mouse and key events through the platform (so a window that
// a modal dialog blocks gets none of them): a series is added from the chart
// menu and plotted, the data exported as CSV, the configuration saved and
// loaded again, and the main dialog's Close ends the program.
#define QTEST_QPA_MOUSE_HANDLING
#include <QApplication>
#include <QFileDialog>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <unistd.h>

#include "chartctrl.h"
#include "chartdialogs.h"
#include "devicelauncher.h"
#include "paramchartframe.h"
#include "paramchartview.h"
#include "paramtreedlg.h"
#include "parvane/xpcore.h"
#include "parvaneapp.h"
#include "vpipe.h"

namespace {

using namespace std::chrono_literals;

// Runs act on the first window find returns while the record waits; polls
// from the event loop, so it also runs inside a nested modal loop or menu.
struct Waiter {
  bool waiting = true;
  bool seen = false;
};
std::shared_ptr<Waiter> whenShown(std::function<QWidget *()> find, std::function<void(QWidget *)> act) {
  auto waiter = std::make_shared<Waiter>();
  auto step = std::make_shared<std::function<void()>>();
  std::weak_ptr<std::function<void()>> weak = step;
  *step = [=] {
    auto self = weak.lock();
    if (!self || !waiter->waiting) {
      return;
    }
    QWidget *window = find();
    if (window == nullptr || !window->isVisible() || !QTest::qWaitForWindowExposed(window)) {
      QTimer::singleShot(5, [self] { (*self)(); });
      return;
    }
    waiter->waiting = false;
    waiter->seen = true;
    act(window);
  };
  QTimer::singleShot(5, [step] { (*step)(); });
  return waiter;
}

// Typing into the focused control of a window, key by key through the platform.
void typeInto(QWidget *window, const QString &text) {
  QWindow *handle = window->window()->windowHandle();
  for (const QChar c : text) {
    QTest::keyClick(handle, c.toLatin1());
  }
}

// A left click at the middle of a widget, through the platform.
void click(QWidget *w, QPoint at = {}) {
  QTest::mouseClick(w, Qt::LeftButton, {}, at.isNull() ? w->rect().center() : at);
}

}  // namespace

class ChartsInputTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    char tmpl[] = "/tmp/parvane-charts-XXXXXX";
    QVERIFY(mkdtemp(tmpl) != nullptr);
    dir_ = tmpl;
    QVERIFY(VPipeSetDirectory((dir_ + "/qel-virtpipe").c_str()));
    pipe_ = "ParvaneCharts" + std::to_string(getpid());
  }
  void cleanup() {
    app_.reset();
    device_.Stop();
    VPipeSetDirectory(nullptr);
    QCOMPARE(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }

  void chartsWindowWorksBesideTheRunningMainDialog() {
    QVERIFY2(
        device_.Start(qeltest::TestDeviceProgram(), {"--pipe", pipe_}, dir_, {{"XDG_RUNTIME_DIR", dir_}}),
        device_.error().c_str());
    const std::string config = dir_ + "/config.xml";
    std::ofstream(config) << "<Configuration><ParamFileName Value=\"" << qeltest::TestDeviceDescription()
                          << "\"/><CommPort Value=\"" << pipe_ << "\"/></Configuration>";
    app_ = std::make_unique<CParvaneApp>();
    QVERIFY(app_->InitInstance("parvane-charts-test", {config}));
    QCOMPARE(app_->Core()->GetOpenStatus(), 0);

    // The user's session runs from the main dialog's own loop; whatever
    // happens, it ends with the main dialog closed, so Run returns.
    QString failure = "the session did not run";
    QTimer::singleShot(0, [&] {
      failure = session();
      CParamTreeDlg *dialog = app_->MainDialog();
      if (failure.isEmpty()) {
        click(dialog->control<QPushButton>(DlgId::kCancel));
      }
      if (dialog->isVisible()) {
        closeEverything();
      }
    });
    QCOMPARE(app_->Run(), 0);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(!app_->MainDialog()->isVisible());
  }

 private:
  // What a user does in the Charts window; the reason of the first step that
  // failed, or empty.
  QString session() {
    CParamTreeDlg *dialog = app_->MainDialog();
    auto *frame = static_cast<CMultiParamChartFrame *>(app_->Charts());
    if (!QTest::qWaitForWindowExposed(dialog) || !QTest::qWaitForWindowExposed(frame)) {
      return "the windows are not shown";
    }
    if (QApplication::activeModalWidget() != dialog) {
      return "the main dialog does not run modally";
    }
    CParamChartView *pane = frame->Pane(0);

    // A series added from the chart menu through the add dialog.
    if (!addSeries(pane, "Param.Ints.S32")) {
      return "no series was added from the chart menu";
    }
    const CChartPoints &points = pane->SeriesTable().begin()->second->Points;
    if (!waitFor([&] { return points.Size() >= 3; }, 20s)) {
      return "the series got no values";
    }
    if (points.Y(0) != -100000.0) {
      return QString("the first point is %1").arg(points.Y(0));
    }
    // Plotted: the graph holds the points once the chart has been drawn.
    if (!waitFor([&] { return pane->SeriesTable().begin()->second->Graph()->dataCount() > 0; }, 10s)) {
      return "the series is not plotted";
    }

    // CSV export through the file dialog.
    const QString csv = QString::fromStdString(dir_ + "/data.csv");
    if (!runCommand(pane, "Save data", {saveAs(csv), confirm("Data stored")})) {
      return "the CSV export did not finish";
    }
    std::ifstream in(csv.toStdString(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    if (bytes.str().size() < 20) {
      return "the CSV file is empty";
    }

    // The configuration saved, a second series added, the configuration
    // loaded: the chart is back to the saved series.
    const QString xml = QString::fromStdString(dir_ + "/chart.xml");
    if (!runCommand(pane, "Save configuration", {saveAs(xml), confirm("Configuration stored")})) {
      return "the configuration was not saved";
    }
    if (!addSeries(pane, "Param.Ints.U16") || pane->SeriesTable().size() != 2) {
      return "no second series was added";
    }
    if (!runCommand(pane, "Load configuration",
                    {confirm("Existing chart data will be lost\nProceed?"), saveAs(xml)})) {
      return "the configuration was not loaded";
    }
    if (pane->SeriesTable().size() != 1 || pane->SeriesTable().begin()->second->Path() != u"Param.Ints.S32") {
      return "the loaded configuration is not the saved one";
    }
    if (!cutBoxes_.isEmpty()) {
      return "message boxes that cut their caption or text: " + cutBoxes_.join(", ");
    }
    return {};
  }

  using Act = std::function<void(QWidget *)>;

  // The next window the command opens: a modal one other than the main dialog.
  QWidget *nextModal() const {
    QWidget *w = QApplication::activeModalWidget();
    return w == app_->MainDialog() ? nullptr : w;
  }

  // Types the file name into the file dialog and presses Enter.
  static Act saveAs(const QString &path) {
    return [path](QWidget *w) {
      auto *name = w->findChild<QLineEdit *>("fileNameEdit");
      if (qobject_cast<QFileDialog *>(w) == nullptr || name == nullptr) {
        w->close();
        return;
      }
      click(name);
      name->selectAll();
      typeInto(w, path);
      // The name completer's list, when it came up, goes first.
      QTest::qWait(50);
      if (QWidget *popup = QApplication::activePopupWidget()) {
        QTest::keyClick(popup->windowHandle(), Qt::Key_Escape);
      }
      QTest::keyClick(w->windowHandle(), Qt::Key_Return);
    };
  }
  // Answers the message box with that text by clicking its first button
  // (Yes or OK); a box too narrow for its caption or its text is noted.
  Act confirm(const QString &text) {
    return [this, text](QWidget *w) {
      auto *box = qobject_cast<QMessageBox *>(w);
      if (box == nullptr || box->text() != text || box->buttons().isEmpty()) {
        w->close();
        return;
      }
      if (!showsWhole(box)) {
        cutBoxes_ << box->windowTitle() + " / " + box->text();
      }
      QAbstractButton *button = box->button(QMessageBox::Yes) != nullptr ? box->button(QMessageBox::Yes)
                                                                         : box->button(QMessageBox::Ok);
      click(button);
    };
  }

  // A window manager shows the caption whole in a box at least as wide as
  // the caption in the bold title font and six lines of that font more (its
  // icon, three buttons and the padding, as a desktop's title bar has them;
  // a narrower box came out as "S... ta"); the text's lines fit the label.
  static bool showsWhole(const QMessageBox *box) {
    QFont title = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    title.setBold(true);
    const QFontMetrics titleMetrics(title);
    if (box->width() < titleMetrics.horizontalAdvance(box->windowTitle()) + 6 * titleMetrics.height()) {
      return false;
    }
    const auto *label = box->findChild<QLabel *>("qt_msgbox_label");
    for (const QString &line : box->text().split('\n')) {
      if (label == nullptr || label->contentsRect().width() < label->fontMetrics().horizontalAdvance(line)) {
        return false;
      }
    }
    return true;
  }

  // Right-clicks the chart, chooses the menu entry, then handles the windows
  // the command opens, one after the other. True when every one was seen.
  bool runCommand(CParamChartView *pane, const QString &entry, std::vector<Act> windows) {
    std::vector<std::shared_ptr<Waiter>> waiters;
    auto chain = std::make_shared<std::function<void(size_t, QPointer<QWidget>)>>();
    std::weak_ptr<std::function<void(size_t, QPointer<QWidget>)>> weak = chain;
    *chain = [this, weak, windows, &waiters](size_t i, QPointer<QWidget> previous) {
      if (i == windows.size()) {
        return;
      }
      // The next window is another one than the window still being handled.
      waiters.push_back(whenShown(
          [this, previous] {
            QWidget *w = nextModal();
            return w == previous.data() ? nullptr : w;
          },
          [weak, act = windows[i], i](QWidget *w) {
            if (auto next = weak.lock()) {
              (*next)(i + 1, w);
            }
            act(w);
          }));
    };
    auto menu = whenShown([] { return QApplication::activePopupWidget(); },
                          [chain, entry](QWidget *w) {
                            auto *m = qobject_cast<QMenu *>(w);
                            for (QAction *action : m == nullptr ? QList<QAction *>() : m->actions()) {
                              if (action->text() == entry) {
                                (*chain)(0, nullptr);
                                click(m, m->actionGeometry(action).center());
                                return;
                              }
                            }
                            w->close();
                          });
    CChartCtrl *chart = pane->Chart();
    const QPoint inside = chart->axisRect()->rect().center();
    // A blocked window drops the click; give the menu time to come.
    QTest::mouseClick(chart, Qt::RightButton, {}, inside);
    waitFor([&] { return !menu->waiting; }, 3s);
    menu->waiting = false;
    waitFor(
        [&] {
          return std::all_of(waiters.begin(), waiters.end(), [](auto &w) { return !w->waiting; }) &&
                 waiters.size() == windows.size() && nextModal() == nullptr;
        },
        10s);
    bool all = menu->seen && waiters.size() == windows.size();
    for (auto &w : waiters) {
      all = all && w->seen;
      w->waiting = false;
    }
    return all;
  }

  bool addSeries(CParamChartView *pane, const QString &path) {
    const size_t before = pane->SeriesTable().size();
    const bool ran = runCommand(pane, "Add parameter", {[path](QWidget *w) {
                                  auto *d = qobject_cast<TemplateDialog *>(w);
                                  auto *edit =
                                      d == nullptr ? nullptr : d->control<QLineEdit>(ChartDlgId::kAddPath);
                                  if (edit == nullptr) {
                                    w->close();
                                    return;
                                  }
                                  click(edit);
                                  typeInto(w, path);
                                  click(d->control<QPushButton>(ChartDlgId::kAddOk));
                                }});
    return ran && pane->SeriesTable().size() == before + 1;
  }

  template <typename Condition>
  static bool waitFor(Condition done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      QTest::qWait(10);
    }
    return true;
  }

  // After a failure: every window the session left open goes, the main
  // dialog last, so that its loop ends.
  void closeEverything() {
    while (QWidget *popup = QApplication::activePopupWidget()) {
      popup->close();
    }
    while (QWidget *w = nextModal()) {
      w->close();
    }
    app_->MainDialog()->reject();
  }

  QStringList cutBoxes_;  // "caption / text" of each box that did not show them whole
  std::string dir_;
  std::string pipe_;
  qeltest::DeviceProcess device_;
  std::unique_ptr<CParvaneApp> app_;
};

QTEST_MAIN(ChartsInputTest)
#include "chartsinput_test.moc"
