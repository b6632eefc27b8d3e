#include "scrollwindow.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "corelink.h"

namespace {

// Control ids of the scroll and the error dialog: Erase All, erase mode,
// Auto Top, Auto Scroll, Pause, the text.
struct Ids {
  const char *erase, *mode, *top, *scroll, *pause, *text;
};
constexpr Ids kScrollIds{"1015", "1017", "1018", "1019", "1020", "1016"};
constexpr Ids kErrorIds{"1059", "1061", "1062", "1063", "1066", "1060"};

// The strip above the text that holds the buttons.
constexpr int kButtonStrip = 23;

}  // namespace

ScrollWindow::ScrollWindow(montrel::CoreLink &core, int number, QWidget *parent)
    : ChildWindow(parent), core_(core), number_(number) {
  const Ids &ids = number == kErrorWindow ? kErrorIds : kScrollIds;
  setObjectName(number == kErrorWindow ? QStringLiteral("errorWindow")
                                       : QStringLiteral("scroll%1").arg(number));
  setWindowTitle(number == kErrorWindow ? QStringLiteral("Error window")
                                        : QString::asprintf("Scroll Window: %d", number));
  setSizeGripEnabled(true);

  auto button = [this](const char *text, const char *id) {
    auto *b = new QPushButton(QString::fromLatin1(text), this);
    b->setObjectName(QString::fromLatin1(id));
    b->setAutoDefault(false);
    b->setFixedHeight(kButtonStrip - 2);
    return b;
  };
  eraseAll_ = button("Erase All", ids.erase);
  eraseMode_ = button("Erase New", ids.mode);
  autoTopBox_ = new QCheckBox(QStringLiteral("Auto Top"), this);
  autoTopBox_->setObjectName(QString::fromLatin1(ids.top));
  autoScrollBox_ = new QCheckBox(QStringLiteral("Auto Scroll"), this);
  autoScrollBox_->setObjectName(QString::fromLatin1(ids.scroll));
  pause_ = button("Pause", ids.pause);
  edit_ = new QTextEdit(this);
  edit_->setObjectName(QString::fromLatin1(ids.text));
  edit_->setReadOnly(true);
  edit_->setLineWrapMode(QTextEdit::NoWrap);
  edit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  edit_->setFont(FixedFont(kLineHeight));

  auto *strip = new QHBoxLayout;
  strip->setContentsMargins(0, 0, 0, 0);
  for (QWidget *w : {static_cast<QWidget *>(eraseAll_), static_cast<QWidget *>(eraseMode_),
                     static_cast<QWidget *>(autoTopBox_), static_cast<QWidget *>(autoScrollBox_),
                     static_cast<QWidget *>(pause_)}) {
    strip->addWidget(w);
  }
  strip->addStretch(1);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 1, 0, 0);
  layout->setSpacing(1);
  layout->addLayout(strip);
  layout->addWidget(edit_, 1);
  resize(480, 300);

  autoScrollBox_->setChecked(autoScroll_);
  connect(eraseAll_, &QPushButton::clicked, this, &ScrollWindow::EraseAll);
  connect(eraseMode_, &QPushButton::clicked, this, &ScrollWindow::ToggleEraseMode);
  connect(autoTopBox_, &QCheckBox::clicked, this, &ScrollWindow::SetAutoTop);
  connect(autoScrollBox_, &QCheckBox::clicked, this, &ScrollWindow::SetAutoScroll);
  connect(pause_, &QPushButton::clicked, this, &ScrollWindow::TogglePause);

  pollTimer_ = new QTimer(this);
  pollTimer_->setObjectName(QStringLiteral("pollTimer"));
  connect(pollTimer_, &QTimer::timeout, this, &ScrollWindow::Poll);
  pollTimer_->start(kPollPeriod);
}

void ScrollWindow::SetAutoTop(bool on) {
  autoTop_ = on;
  autoTopBox_->setChecked(on);
  if (on) {
    ShowOnTop();
  }
}

void ScrollWindow::SetAutoScroll(bool on) {
  autoScroll_ = on;
  autoScrollBox_->setChecked(on);
}

void ScrollWindow::Poll() {
  // Copied out under the core's lock; shown after it is released.
  const std::vector<std::u16string> lines = number_ == kErrorWindow
                                                ? core_.TakeErrorLines()
                                                : core_.TakeScrollLines(static_cast<unsigned>(number_));
  for (const std::u16string &line : lines) {
    AppendLine(QString::fromStdU16String(line));
  }
}

void ScrollWindow::AppendLine(const QString &line) {
  empty_ = empty_ && line.isEmpty();
  UpdateMenuMark(empty_);
  if (!dropOldest_) {
    if (text_.size() < kKeepOldestLimit) {
      text_ += line;
      text_ += '\n';
    }
    RefreshView();
    return;
  }
  text_ += line;
  text_ += '\n';
  if (text_.size() > kDropOldestLimit) {
    text_.remove(0, text_.indexOf('\n') + 1);
    if (!autoScroll_) {
      // The lines on screen stay where they are while the oldest goes.
      pendingScroll_ += kLineHeight;
      QScrollBar *bar = edit_->verticalScrollBar();
      const int at = bar->value();
      edit_->setPlainText(text_);
      bar->setValue(at - kLineHeight);
      return;
    }
    pendingScroll_ = 0;
  }
  RefreshView();
}

void ScrollWindow::RefreshView() {
  if (paused_) {
    return;
  }
  QScrollBar *bar = edit_->verticalScrollBar();
  const int at = bar->value();
  edit_->setPlainText(text_);
  bar->setValue(at);
  if (autoScroll_) {
    bar->setValue(bar->maximum());
  }
  if (pendingScroll_ != 0) {
    bar->setValue(bar->value() - pendingScroll_);
    pendingScroll_ = 0;
  }
}

void ScrollWindow::EraseAll() {
  text_.clear();
  edit_->setPlainText(text_);
  empty_ = true;
  UpdateMenuMark(true);
  edit_->verticalScrollBar()->setValue(0);
}

void ScrollWindow::UpdateMenuMark(bool empty) {
  emit filledChanged(!empty);
  emit shownChanged(isVisible());
}

void ScrollWindow::TogglePause() {
  paused_ = !paused_;
  RefreshView();
  pause_->setText(paused_ ? QStringLiteral("Continue") : QStringLiteral("Pause"));
}

void ScrollWindow::ToggleEraseMode() {
  dropOldest_ = !dropOldest_;
  eraseMode_->setText(dropOldest_ ? QStringLiteral("Erase New") : QStringLiteral("Erase Old"));
}

void ScrollWindow::reject() {
  // The item is unchecked and keeps (or gets) its marker, as the menu
  // always showed it after a close.
  emit filledChanged(true);
  ChildWindow::reject();
}
