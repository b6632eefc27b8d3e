/*
 * Sends a typed or recalled text to one device keyboard and keeps the sent texts in the combo box,
 * newest first. The text enters the history before the core is asked to send it, so a refused text
 * can be picked and sent again.
 */
#include "keyboardwindow.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "corelink.h"

KeyboardWindow::KeyboardWindow(montrel::CoreLink &core, int number, QWidget *parent)
    : ChildWindow(parent), core_(core), number_(number) {
  setObjectName(QStringLiteral("keyboard%1").arg(number));
  setWindowTitle(QString::asprintf("Keyboard %d", number));
  history_ = new QComboBox(this);
  history_->setObjectName(QStringLiteral("1024"));
  history_->setEditable(true);
  // The window keeps the history itself: Enter sends, it does not insert.
  history_->setInsertPolicy(QComboBox::NoInsert);
  history_->setMinimumWidth(260);
  send_ = new QPushButton(QStringLiteral("Send"), this);
  send_->setObjectName(QStringLiteral("1023"));
  // Enter in the edit line presses this button.
  send_->setDefault(true);
  auto *layout = new QHBoxLayout(this);
  layout->addWidget(history_, 1);
  layout->addWidget(send_);
  connect(send_, &QPushButton::clicked, this, &KeyboardWindow::SendKeyboardText);
}

void KeyboardWindow::SendKeyboardText() {
  const QString text = history_->currentText();
  // Blank texts are not remembered, and a text equal to the newest entry is not added twice. Only
  // that entry is compared: sending a, b, a leaves all three in the list.
  if (!text.trimmed().isEmpty() && (history_->count() == 0 || history_->itemText(0) != text)) {
    history_->insertItem(0, text);
    history_->setCurrentIndex(0);
  }
  if (!core_.SendKeyboardText(static_cast<uint8_t>(number_), text.toStdU16String())) {
    QMessageBox::warning(this, QStringLiteral("Montrel"),
                         QStringLiteral("V tuto chvili nelze odeslat zpravu!"));
    return;
  }
  history_->setFocus();
}
