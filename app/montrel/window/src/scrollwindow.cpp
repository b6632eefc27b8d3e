#include "scrollwindow.h"

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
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

// The view's document holds a carriage return and line feed as one line
// break, every other character as one: how many characters _text takes there.
qsizetype ViewChars(QStringView text) { return text.size() - text.count(u"\r\n"); }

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
  // The view is edited in place as lines come and go: no undo history.
  edit_->setUndoRedoEnabled(false);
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
  if (lines.empty()) {
    return;
  }
  std::vector<QString> texts;
  texts.reserve(lines.size());
  for (const std::u16string &line : lines) {
    texts.push_back(QString::fromStdU16String(line));
  }
  AppendLines(texts);
}

void ScrollWindow::AppendLines(const std::vector<QString> &lines) {
  if (lines.empty()) {
    return;
  }
  for (const QString &line : lines) {
    empty_ = empty_ && line.isEmpty();
  }
  UpdateMenuMark(empty_);
  if (!dropOldest_) {
    // Lines are taken while the text is shorter than the limit; the rest
    // are lost until Erase All.
    for (const QString &line : lines) {
      if (text_.size() >= kKeepOldestLimit) {
        break;
      }
      text_ += line;
      text_ += '\n';
    }
    RefreshView();
    return;
  }
  // Each line that takes the text past the limit pushes its oldest line
  // out. All lines go on first; the pushes only move where the text starts,
  // and it is cut there once.
  qsizetype from = 0;
  qsizetype to = text_.size();
  for (const QString &line : lines) {
    text_ += line;
    text_ += '\n';
    to += line.size() + 1;
    if (to - from > kDropOldestLimit) {
      from = text_.indexOf('\n', from) + 1;
    }
  }
  if (from > 0) {
    text_.remove(0, from);
    viewDropped_ += from;
  }
  RefreshView();
}

void ScrollWindow::RefreshView() {
  // A hidden window is brought up to date when it is shown. A paused one
  // keeps what the user is reading, whatever went off the text's front,
  // until Continue.
  if (isVisible() && !paused_) {
    SyncView(text_.size());
  }
}

void ScrollWindow::SyncView(qsizetype length) {
  QScrollBar *bar = edit_->verticalScrollBar();
  const int at = bar->value();
  // Pixels of the lines that went off the top, for a view that keeps the
  // lines on screen where they are.
  int gone = 0;
  if (viewDropped_ >= viewLength_) {
    // Nothing of what the view holds is left in the text.
    edit_->setPlainText(text_.first(length));
  } else {
    QTextDocument *doc = edit_->document();
    const qsizetype kept = viewLength_ - viewDropped_;
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    if (viewDropped_ > 0) {
      // What goes is all the view holds before the kept text.
      const int cut = doc->characterCount() - 1 - static_cast<int>(ViewChars(QStringView(text_).first(kept)));
      if (!autoScroll_) {
        gone = qRound(doc->documentLayout()->blockBoundingRect(doc->findBlock(cut)).top());
      }
      cursor.setPosition(cut, QTextCursor::KeepAnchor);
      cursor.removeSelectedText();
    }
    if (length > kept) {
      cursor.movePosition(QTextCursor::End);
      cursor.insertText(text_.sliced(kept, length - kept));
    }
    cursor.endEditBlock();
  }
  viewLength_ = length;
  viewDropped_ = 0;
  bar->setValue(autoScroll_ ? bar->maximum() : at - gone);
}

void ScrollWindow::EraseAll() {
  text_.clear();
  edit_->setPlainText(text_);
  viewLength_ = 0;
  viewDropped_ = 0;
  empty_ = true;
  UpdateMenuMark(true);
  edit_->verticalScrollBar()->setValue(0);
}

void ScrollWindow::showEvent(QShowEvent *event) {
  ChildWindow::showEvent(event);
  RefreshView();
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
