/*
 * Builds the chart's dialogs from templates written into memory and wires their controls, looked
 * up by id. The user's choices leave in three ways: the period through a variable shared by all
 * period dialogs, the path, side and colour through members of the add dialog, and a removal
 * straight through the pane. The add and remove dialogs fill and connect their controls first and
 * finish with Attach and startNotifications. The colour button is painted by an event filter that
 * depends only on the button.
 */
#include "chartdialogs.h"

#include <QApplication>
#include <QColorDialog>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <cstdlib>

#include "messagebox.h"
#include "paramchartview.h"
#include "paramselectdlg.h"
#include "parvane/xpnode.h"
#include "parvane/xptree.h"

namespace {

using namespace ChartDlgId;

// Window styles of the chart dialogs and their controls.
constexpr uint32_t kDialogStyle = 0x80C80088;  // popup, caption, system menu, modal frame, fixed font
constexpr uint32_t kPush = 0x50010000;
constexpr uint32_t kDefPush = 0x50010001;
constexpr uint32_t kStatic = 0x50000000;
constexpr uint32_t kEdit = 0x50810000;
constexpr uint32_t kGroupBox = 0x50000007;
constexpr uint32_t kRadioFirst = 0x50020009;  // starts the radio group
constexpr uint32_t kRadio = 0x50000009;
constexpr uint32_t kListBox = 0x50A10101;  // scroll bar, border, tab stop, notify

QString FromX(XStringView text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// One template per dialog class, written the first time it is needed.
const DlgTemplateBuffer &Template(bool (*write)(DlgTemplateBuffer &), DlgTemplateBuffer &buffer,
                                  bool &written) {
  if (!written) {
    write(buffer);
    written = true;
  }
  return buffer;
}

// The buffer and its flag are static, so the template outlives the call and serves later dialogs
// as well.
const DlgTemplateBuffer &PeriodTemplate() {
  static DlgTemplateBuffer buffer;
  static bool written = false;
  return Template(WriteChartSetPeriodTemplate, buffer, written);
}
const DlgTemplateBuffer &AddTemplate() {
  static DlgTemplateBuffer buffer;
  static bool written = false;
  return Template(WriteAddSerieTemplate, buffer, written);
}
const DlgTemplateBuffer &RemoveTemplate() {
  static DlgTemplateBuffer buffer;
  static bool written = false;
  return Template(WriteRemvSerieTemplate, buffer, written);
}

// One value for the whole program: the period dialog's constructor puts its argument here and only
// an accepted entry replaces it, so after a Cancel Period() gives what the dialog was opened with.
unsigned SharedPeriod = 1000;

// The C library's text-to-int conversion without its undefined overflow:
// leading blanks, a sign, digits; anything else ends it; no digits give 0.
int ParsePeriod(const QString &text) {
  // For example, " 250 ms" gives 250, "-5" gives -5 and "ms" gives 0.
  const std::string s = text.toStdString();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) {
    ++i;
  }
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  long long value = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    // Capping at 2147483648 after each digit keeps the next multiplication by ten far inside long
    // long, however many digits follow. The cap is one above the largest int so that -2147483648
    // can still be reached; the clamp below brings the positive side down to 2147483647.
    value = std::min<long long>(value * 10 + (s[i] - '0'), 2147483648LL);
    ++i;
  }
  value = negative ? -value : value;
  value = std::max<long long>(std::min<long long>(value, 2147483647LL), -2147483648LL);
  return static_cast<int>(value);
}

}  // namespace

// The header is written before the items, and && stops at the first write that fails. Rectangles
// hold left, top, right and bottom: Cancel is 50 wide and 14 high. Both static texts share one id,
// so a lookup by kPeriodLabel cannot tell them apart.
bool WriteChartSetPeriodTemplate(DlgTemplateBuffer &b) {
  return WriteDlgTemplate({0, 0, 251, 46}, kDialogStyle, b, u"Set period") != nullptr &&
         WriteDlgItemTemplate(kPeriodCancel, kPush, u"Cancel", b, DLG_BUTTON, {194, 24, 244, 38}) &&
         WriteDlgItemTemplate(kPeriodOk, kDefPush, u"Ok", b, DLG_BUTTON, {194, 7, 244, 21}) &&
         WriteDlgItemTemplate(kPeriodLabel, kStatic, u"Parameter reading period:", b, DLG_STATIC,
                              {7, 18, 92, 26}) &&
         WriteDlgItemTemplate(kPeriodLabel, kStatic, u"ms", b, DLG_STATIC, {163, 18, 171, 26}) &&
         WriteDlgItemTemplate(kPeriodEdit, kEdit, nullptr, b, DLG_EDIT, {95, 15, 152, 29});
}

// Left comes directly before Right because it opens the radio group that Right belongs to. The
// text of kAddDesc is only a start: setUp or pathChanged puts the parameter's description in its
// place.
bool WriteAddSerieTemplate(DlgTemplateBuffer &b) {
  return WriteDlgTemplate({0, 0, 304, 85}, kDialogStyle, b, u"Add parameter to chart") != nullptr &&
         WriteDlgItemTemplate(kAddCancel, kPush, u"Cancel", b, DLG_BUTTON, {247, 64, 297, 78}) &&
         WriteDlgItemTemplate(kAddOk, kDefPush, u"Ok", b, DLG_BUTTON, {192, 64, 242, 78}) &&
         WriteDlgItemTemplate(kAddPathLabel, kStatic, u"Parameter:", b, DLG_STATIC, {7, 17, 50, 26}) &&
         WriteDlgItemTemplate(kAddDesc, kStatic, u"Description:", b, DLG_STATIC, {7, 35, 50, 44}) &&
         WriteDlgItemTemplate(kAddPath, kEdit, nullptr, b, DLG_EDIT, {49, 14, 221, 27}) &&
         WriteDlgItemTemplate(kAddSelect, kPush, u"Select...", b, DLG_BUTTON, {224, 14, 274, 28}) &&
         WriteDlgItemTemplate(kAddColor, kPush, u"Color...", b, DLG_BUTTON, {97, 64, 147, 78}) &&
         WriteDlgItemTemplate(0xFFFF, kGroupBox, u"Axis", b, DLG_BUTTON, {7, 47, 88, 78}) &&
         WriteDlgItemTemplate(kAddLeft, kRadioFirst, u"Left", b, DLG_BUTTON, {14, 63, 43, 73}) &&
         WriteDlgItemTemplate(kAddRight, kRadio, u"Right", b, DLG_BUTTON, {45, 63, 78, 73});
}

bool WriteRemvSerieTemplate(DlgTemplateBuffer &b) {
  return WriteDlgTemplate({0, 0, 215, 180}, kDialogStyle, b, u"Select parameter to remove") != nullptr &&
         WriteDlgItemTemplate(kRemoveCancel, kPush, u"Cancel", b, DLG_BUTTON, {158, 159, 208, 173}) &&
         WriteDlgItemTemplate(kRemoveOk, kDefPush, u"Ok", b, DLG_BUTTON, {103, 159, 153, 173}) &&
         WriteDlgItemTemplate(kRemoveList, kListBox, nullptr, b, DLG_LISTBOX, {7, 7, 208, 151});
}

// ---------------------------------------------------------------- colour box

CColorBox::CColorBox(QPushButton *button) : QObject(button), button_(button) {
  // The box is the button's child object, so it is deleted with the button and needs no other
  // owner.
  button->installEventFilter(this);
}

void CColorBox::SetColor(uint32_t colorRef) {
  color_ = colorRef;
  button_->update();
}

// The lowest byte is red, then come green and blue, each weighted by how bright it looks. Full red
// comes to 76.5, below the limit of 127.5, and gets white text; full green comes to 150.45 and
// gets black.
QColor CColorBox::CaptionColor(uint32_t c) {
  const double brightness = 0.3 * (c & 0xFF) + 0.59 * ((c >> 8) & 0xFF) + 0.11 * ((c >> 16) & 0xFF);
  return brightness < 0.5 * 255 ? Qt::white : Qt::black;
}

bool CColorBox::eventFilter(QObject *watched, QEvent *event) {
  if (watched != button_ || event->type() != QEvent::Paint) {
    return false;
  }
  QPainter painter(button_);
  QStyleOptionButton option;
  option.initFrom(button_);
  if (button_->isDown()) {
    option.state |= QStyle::State_Sunken;
  }
  button_->style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, button_);
  // Two pixels are left free all round so that the bevel stays visible as a frame.
  const QRect fill = button_->rect().adjusted(2, 2, -2, -2);
  painter.fillRect(fill, ColorFromRef(color_));
  const QString caption = button_->text();
  if (!caption.isEmpty()) {
    QRect textRect = fill;
    if (button_->isDown()) {
      textRect.translate(1, 1);
    }
    painter.setPen(button_->isEnabled() ? CaptionColor(color_) : QColor(Qt::gray));
    painter.drawText(textRect, Qt::AlignCenter, caption);
  }
  // Keeps the button from painting itself over the colour; the other events were passed on above,
  // so clicks and focus work as usual.
  return true;
}

// ---------------------------------------------------------------- period

CChartSetPeriodDlg::CChartSetPeriodDlg(unsigned period, QWidget *parent)
    : TemplateDialog(PeriodTemplate(), parent) {
  SharedPeriod = period;
  if (auto *edit = control<QLineEdit>(kPeriodEdit)) {
    edit->setText(QString::number(period));
  }
  if (auto *ok = control<QPushButton>(kPeriodOk)) {
    connect(ok, &QPushButton::clicked, this, [this] { onOk(); });
  }
  if (auto *cancel = control<QPushButton>(kPeriodCancel)) {
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
  }
}

unsigned CChartSetPeriodDlg::Period() { return SharedPeriod; }

void CChartSetPeriodDlg::onOk() {
  auto *edit = control<QLineEdit>(kPeriodEdit);
  const int period = edit != nullptr ? ParsePeriod(edit->text()) : 0;
  // A period that is no positive number of milliseconds would read on every
  // pump step (or, taken unsigned, almost never): refused, the dialog stays
  // open and nothing changes.
  if (period <= 0) {
    QApplication::beep();
    if (edit != nullptr) {
      edit->setFocus();
      edit->selectAll();
    }
    return;
  }
  SharedPeriod = static_cast<unsigned>(period);
  accept();
}

// ---------------------------------------------------------------- add / edit

CAddSerieDlg::CAddSerieDlg(CXpTree *tree, QWidget *parent) : CXpMsvcDialog(AddTemplate(), tree, parent) {
  setUp(false);
}

CAddSerieDlg::CAddSerieDlg(CXpTree *tree, XStringView path, int side, uint32_t colorRef, QWidget *parent)
    : CXpMsvcDialog(AddTemplate(), tree, parent), color_(colorRef), path_(path), side_(side) {
  setUp(true);
}

CAddSerieDlg::~CAddSerieDlg() = default;

// Shared by both constructors. The edit form fixes the path and lets only side and colour change;
// the add form keeps Ok disabled until pathChanged accepts a path.
void CAddSerieDlg::setUp(bool editForm) {
  editForm_ = editForm;
  if (!isBuilt()) {
    return;
  }
  auto *edit = control<QLineEdit>(kAddPath);
  auto *desc = control<QLabel>(kAddDesc);
  colorBox_ = new CColorBox(control<QPushButton>(kAddColor));
  // The box shows the colour the dialog will hand back: red when adding.
  colorBox_->SetColor(color_);
  (side_ == 1 ? control<QRadioButton>(kAddRight) : control<QRadioButton>(kAddLeft))->setChecked(true);
  if (editForm_) {
    edit->setText(FromX(path_));
    CXpNode *node = GetTree() != nullptr ? GetTree()->FindNode(path_) : nullptr;
    desc->setText(node != nullptr ? FromX(node->GetDesc()) : QString());
    edit->setEnabled(false);
    control(kAddSelect)->setEnabled(false);
    valid_ = node != nullptr;
  } else {
    control(kAddOk)->setEnabled(false);
  }
  // Connected only after the path was filled in: otherwise that setText would run pathChanged,
  // which disables Ok when the path is not a childless node of the tree.
  connect(edit, &QLineEdit::textChanged, this, &CAddSerieDlg::pathChanged);
  connect(control<QPushButton>(kAddSelect), &QPushButton::clicked, this, &CAddSerieDlg::selectPath);
  connect(control<QPushButton>(kAddColor), &QPushButton::clicked, this, &CAddSerieDlg::chooseColor);
  connect(control<QPushButton>(kAddOk), &QPushButton::clicked, this, [this] { onOk(); });
  connect(control<QPushButton>(kAddCancel), &QPushButton::clicked, this, [this] { reject(); });
  Attach();
  startNotifications();
}

// Runs on typing and on a path set by selectPath. Only an existing node without children is
// accepted; for anything else, such as a half-typed path, the description is emptied and Ok is
// disabled.
void CAddSerieDlg::pathChanged(const QString &text) {
  path_ = text.toStdU16String();
  CXpNode *node = GetTree() != nullptr ? GetTree()->FindNode(path_) : nullptr;
  valid_ = node != nullptr && node->GetChildCount() == 0;
  control<QLabel>(kAddDesc)->setText(valid_ ? FromX(node->GetDesc()) : QString());
  control(kAddOk)->setEnabled(valid_);
}

void CAddSerieDlg::selectPath() {
  std::unique_ptr<CParamSelectDlg> select = CParamSelectDlg::Create(GetTree(), this, "Select parameter");
  if (select->exec() == QDialog::Accepted) {
    // Setting the text fires textChanged, so a picked path goes through the same check as a typed
    // one.
    control<QLineEdit>(kAddPath)->setText(FromX(select->GetSelectedPath()));
  }
}

void CAddSerieDlg::chooseColor() {
  QColorDialog dialog(this);
  if (dialog.exec() == QDialog::Accepted) {
    color_ = ColorToRef(dialog.selectedColor());
    colorBox_->SetColor(color_);
  }
}

void CAddSerieDlg::onOk() {
  // The side is read only here, so a Cancel leaves side_ as it was, whereas path_ and color_
  // already follow the changes made in the dialog.
  side_ = control<QRadioButton>(kAddRight)->isChecked() ? 1 : 0;
  accept();
}

// ---------------------------------------------------------------- remove

CRemvSerieDlg::CRemvSerieDlg(CParamChartView *pane, CXpTree *tree,
                             const std::map<int, CParamLineSerie *> &series)
    : CXpMsvcDialog(RemoveTemplate(), tree, pane), series_(series), pane_(pane) {
  if (!isBuilt()) {
    return;
  }
  auto *list = control<QListWidget>(kRemoveList);
  // The map is walked in ascending key order and indices_ grows in step with the list, so row r
  // stands for indices_[r]: with keys 2, 5 and 9 the second row removes series 5. Sorting or
  // filtering the list would break this.
  for (const auto &[index, serie] : series_) {
    indices_.push_back(index);
    list->addItem(FromX(serie->Path()));
  }
  list->setFocus();
  connect(control<QPushButton>(kRemoveOk), &QPushButton::clicked, this, [this] { onOk(); });
  connect(control<QPushButton>(kRemoveCancel), &QPushButton::clicked, this, [this] { reject(); });
  Attach();
  startNotifications();
}

CRemvSerieDlg::~CRemvSerieDlg() = default;

// Every branch ends in accept, so the dialog closes after an error message too, and an accepted
// result alone does not tell whether a series was removed.
void CRemvSerieDlg::onOk() {
  auto *list = control<QListWidget>(kRemoveList);
  const int row = list->currentRow();
  // Tested first, because an empty list has no current row either and would get the message about
  // a missing selection.
  if (list->count() == 0) {
    ShowMessageBox(this, QMessageBox::Critical, "Tesk Maintenance error", "List is empty");
  } else if (row < 0 || list->selectedItems().isEmpty()) {
    ShowMessageBox(this, QMessageBox::Critical, "Tesk Maintenance error",
                   "No parameter has been selected for confirmation");
  } else {
    pane_->RemoveSerieByIndex(indices_[static_cast<size_t>(row)]);
  }
  accept();
}
