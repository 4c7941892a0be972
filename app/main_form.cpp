// Start-up, close, the comm-port list, Help, About, the message helper and the layout of the main
// window.
#include "app/main_form.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QValidator>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/main_form_update.h"
#include "app/texts.h"
#include "comm/halvlog.h"
#include "comm/serial.h"
#include "instrument/halv_protocol.h"
#include "loader/bsl_host.h"
#include "loader/builtin_image.h"
#include "ui_mainwindow.h"
#include "web/form/feedback_form.h"

namespace app {

namespace {

constexpr const char* kRegFindAllComms = "FindAllComms";
constexpr const char* kRegVerboseLog = "VerboseLog";
constexpr const char* kRegCommPort = "CommPort";
constexpr const char* kNoPortsLine = "No Comm Ports Found";
constexpr const char* kMessageLogTag = "ErrorOK Told User:";
constexpr const char* kFormLogTag = "HalvBSL frmMain";

constexpr int kEraseWarnMs = 500;
constexpr int kStartMs = 100;
constexpr int kConstructorErrorsMs = 100;
constexpr int kWebCheckMs = 500;

// The upload reports once per 512 characters of image text; this many positions of the bar
// per report-length unit make the whole upload move the bar by about 70 positions.
constexpr float kUploadBarUnits = 35328.0f;  // 69 * 512

constexpr int kClientWidth = 342;
constexpr int kClientHeight = 262;
constexpr int kRightMargin = 12;  // labels reach to here from the window's right edge
constexpr int kStatusGap = 4;     // between "Status:" and the status text
constexpr int kButtonGap = 6;     // between Close and Start

const InstrumentTypeRow& BuildRow() { return InstrumentTypeTable[BuildInstrumentType]; }

QString Q(const std::string& s) { return QString::fromStdString(s); }

bool IsControl(QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; }

// A serial number pasted from a table or a mail brings tabs and line ends along, or the next
// field; the instrument's command line cannot take them, and the number is sent only after the
// flash, when a refusal would leave the instrument without its settings. The edit keeps the
// first field of a paste: control characters before the text are skipped, the text ends at the
// first one after it, and only then is it cut to the room left. A typed control character is
// dropped; typing into a full edit does nothing, as the edit's own length limit would.
class SerialNumberField : public QValidator {
 public:
  SerialNumberField(QLineEdit* edit, int maxLength) : QValidator(edit), max_(maxLength) {
    // The whole paste must reach validate(): the length limit is applied here.
    edit->setMaxLength(32767);
  }
  State validate(QString& input, int& pos) const override {
    // What changed since the last text: a common head, a common tail, what came in between.
    const QString& last = last_;
    qsizetype head = 0;
    while (head < input.size() && head < last.size() && input[head] == last[head]) ++head;
    qsizetype tail = 0;
    while (tail < input.size() - head && tail < last.size() - head &&
           input[input.size() - 1 - tail] == last[last.size() - 1 - tail])
      ++tail;
    QString added = input.mid(head, input.size() - head - tail);
    if (added.size() > 1) {
      qsizetype from = 0;
      while (from < added.size() && IsControl(added[from])) ++from;
      qsizetype to = from;
      while (to < added.size() && !IsControl(added[to])) ++to;
      added = added.mid(from, to - from);
    } else if (added.size() == 1 && IsControl(added[0])) {
      added.clear();
    }
    const qsizetype room = max_ - head - tail;
    if (added.size() > room) {
      if (added.size() == 1 || room < 0) return Invalid;  // a key typed into a full edit
      added.truncate(room);
    }
    input = input.left(head) + added + input.right(tail);
    pos = static_cast<int>(head + added.size());
    last_ = input;
    return Acceptable;
  }

 private:
  int max_;
  mutable QString last_;  // the text as it was after the last change
};

QTimer* MakeTimer(QObject* parent, int ms) {
  auto* t = new QTimer(parent);
  t->setSingleShot(true);
  t->setInterval(ms);
  return t;
}

// The version number the built-in image's label carries ("QP 1.26" -> 126): the digits after
// the first space.
uint32_t VersionOfLabel(const char* label) {
  uint32_t v = 0;
  const char* p = label;
  while (*p && *p != ' ') ++p;
  for (; *p; ++p)
    if (*p >= '0' && *p <= '9' && v < 100000000) v = v * 10 + static_cast<uint32_t>(*p - '0');
  return v;
}

// The product picture: an instrument with its display and a download arrow.
QPixmap ProductPicture() {
  QPixmap pm(48, 48);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath body;
  body.addRoundedRect(QRectF(6.5, 3.5, 30, 41), 5, 5);
  p.fillPath(body, QColor(0x2e, 0x5e, 0x8c));
  p.setPen(QPen(QColor(0x1b, 0x3a, 0x58), 1));
  p.drawPath(body);
  p.fillRect(QRectF(10.5, 8.5, 22, 13), QColor(0xcf, 0xe8, 0xc8));
  p.setPen(QPen(QColor(0x3a, 0x5a, 0x34), 1.2));
  p.drawPolyline(QPolygonF(
      {QPointF(12, 18), QPointF(16, 14), QPointF(20, 17), QPointF(25, 11), QPointF(31, 15)}));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xe8, 0xee, 0xf4));
  for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(14 + i * 7.5, 30), 2.5, 2.5);
  QPainterPath arrow;
  arrow.moveTo(38, 22);
  arrow.lineTo(44, 22);
  arrow.lineTo(44, 33);
  arrow.lineTo(47.5, 33);
  arrow.lineTo(41, 42);
  arrow.lineTo(34.5, 33);
  arrow.lineTo(38, 33);
  arrow.closeSubpath();
  p.setPen(QPen(QColor(0x1e, 0x6e, 0x2a), 1));
  p.setBrush(QColor(0x3c, 0xa8, 0x4c));
  p.drawPath(arrow);
  return pm;
}

// The height `label` needs to show `text` within `width`, wrapped when the label wraps: what the
// label's own painting takes (the flags QLabel draws with).
int TextHeight(const QLabel* label, int width, const QString& text) {
  const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
  return QFontMetrics(label->font()).boundingRect(QRect(0, 0, width, 1 << 20), flags, text).height();
}

int TextWidth(const QLabel* label, const QString& text) {
  return QFontMetrics(label->font()).boundingRect(QRect(0, 0, 1 << 20, 1 << 20), 0, text).width();
}

}  // namespace

Sound SoundOfKind(MessageKind kind) {
  switch (kind) {
    case MessageKind::kError: return Sound::kHand;
    case MessageKind::kInformation: return Sound::kAsterisk;
    case MessageKind::kConfirmation: return Sound::kQuestion;
    default: return Sound::kExclamation;
  }
}

TfrmMain::TfrmMain(const AppEnvironment& env, QWidget* parent)
    : QMainWindow(parent), env_(env), ui_(std::make_unique<Ui::TfrmMain>()) {
  ui_->setupUi(this);
  // A fixed single border with the system menu and close box only.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  ui_->Image1->setPixmap(ProductPicture());
  ui_->newSNstr->setValidator(new SerialNumberField(ui_->newSNstr, ui_->newSNstr->maxLength()));

  timerEraseWarn = MakeTimer(this, kEraseWarnMs);
  timerStart = MakeTimer(this, kStartMs);
  timerConstructorErrors = MakeTimer(this, kConstructorErrorsMs);
  tWebCheck = MakeTimer(this, kWebCheckMs);

  SetDefaultButton(ui_->btnStart);
  ConnectHandlers();
  CreateFeedbackForm();

  Ui::TfrmMain* u = ui_.get();
  for (const QWidget* w : std::initializer_list<const QWidget*>{
           u->Panel1, u->userText1, u->userText2, u->lblConnect, u->commLabel, u->cbCommPort,
           u->Label1, u->statusText, u->statusBar, u->newSN, u->newSNstr, u->btnClose,
           u->btnStart})
    formGeometry_[w] = w->geometry();
  LayOutTexts();
  if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::ConnectHandlers() {
  Ui::TfrmMain* u = ui_.get();
  connect(u->btnStart, &QPushButton::clicked, this, &TfrmMain::btnStartClick);
  connect(u->btnClose, &QPushButton::clicked, this, &TfrmMain::btnCloseClick);
  connect(u->cbCommPort, &PortComboBox::dropDown, this, &TfrmMain::cbCommPortDropDown);
  connect(u->cbCommPort, &QComboBox::activated, this, &TfrmMain::cbCommPortChange);
  connect(u->UpdateFirmware1, &QAction::triggered, this, &TfrmMain::UpdateFirmware1Click);
  connect(u->OpenFirmwareFile1, &QAction::triggered, this, &TfrmMain::OpenFirmwareFile1Click);
  connect(u->DumpFirmwareImage1, &QAction::triggered, this, &TfrmMain::DumpFirmwareImage1Click);
  connect(u->Exit1, &QAction::triggered, this, &TfrmMain::Exit1Click);
  connect(u->ForceFindAllCommPorts1, &QAction::triggered, this,
          &TfrmMain::ForceFindAllCommPorts1Click);
  connect(u->DontEraseData1, &QAction::triggered, this, &TfrmMain::DontEraseData1Click);
  connect(u->PromptforSerialNumber1, &QAction::triggered, this,
          &TfrmMain::PromptforSerialNumber1Click);
  connect(u->Help2, &QAction::triggered, this, &TfrmMain::Help2Click);
  connect(u->About1, &QAction::triggered, this, &TfrmMain::About1Click);
  connect(u->SendFeedbacktoHalvorn1, &QAction::triggered, this,
          &TfrmMain::SendFeedbacktoHalvorn1Click);
  connect(u->CheckforUpdates1, &QAction::triggered, this, &TfrmMain::CheckforUpdates1Click);
  connect(timerEraseWarn, &QTimer::timeout, this, &TfrmMain::timerEraseWarnTimer);
  connect(timerStart, &QTimer::timeout, this, &TfrmMain::timerStartTimer);
  connect(timerConstructorErrors, &QTimer::timeout, this, &TfrmMain::timerConstructorErrorsTimer);
  connect(tWebCheck, &QTimer::timeout, this, &TfrmMain::tWebCheckTimer);
}

std::string TfrmMain::Caption() const {
  return std::string(BuildRow().displayName) + " Firmware Updater";
}

void TfrmMain::SetDefaultButton(QPushButton* button) {
  if (defaultButton_) defaultButton_->setDefault(false);
  defaultButton_ = button;
  if (button) button->setDefault(true);  // only the look: the key is routed by PressDefault
}

void TfrmMain::PressDefault() {
  if (defaultButton_ && defaultButton_->isEnabled() && defaultButton_->isVisible())
    defaultButton_->click();
}

void TfrmMain::PressCancel() {
  if (ui_->btnClose->isEnabled() && ui_->btnClose->isVisible()) ui_->btnClose->click();
}

// A main window has no default or cancel button of its own. As in a dialog, Enter and Esc reach
// them only when no control took the key first: an open list, a menu, a focused Start button.
void TfrmMain::keyPressEvent(QKeyEvent* event) {
  const bool plain = event->modifiers() == Qt::NoModifier;
  const bool keypad = event->modifiers() == Qt::KeypadModifier;
  if ((event->key() == Qt::Key_Return && plain) ||
      (event->key() == Qt::Key_Enter && (plain || keypad))) {
    PressDefault();
    return;
  }
  if (event->key() == Qt::Key_Escape && plain) {
    PressCancel();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

void TfrmMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  if (!ConfirmQuit()) {
    event->ignore();
    return;
  }
  FormClose();
  event->accept();
}

void TfrmMain::FormShow() {
  MainState& s = state_;
  Ui::TfrmMain* u = ui_.get();

  InitVersionFinderPath();
  s.gDisplayName = BuildRow().displayName;
  const std::string caption = Caption();
  setWindowTitle(Q(caption));
  QCoreApplication::setApplicationName(Q(s.gDisplayName + " Updater"));
  u->About1->setText(Q("About " + s.gDisplayName + " Firmware Updater"));

  for (const std::string& arg : env_.arguments) {
    if (arg == "-factory") {
      s.gFactoryMode = true;
      s.gRepMode = true;
    } else if (arg == "-rep") {
      s.gRepMode = true;
    }
  }
  if (s.gRepMode) u->OpenFirmwareFile1->setEnabled(true);
  if (s.gFactoryMode) {
    u->PromptforSerialNumber1->setVisible(true);
    u->DontEraseData1->setVisible(true);
  }

  if (auto v = env_.settings->ReadInt(kRegFindAllComms)) s.gFindAllComms = *v != 0;
  u->ForceFindAllCommPorts1->setChecked(s.gFindAllComms);
  s.gVerboseLog = true;
  u->VerboseErrorFile1->setChecked(true);
  bool savedPort = false;
  if (auto v = env_.settings->ReadString(kRegCommPort)) {
    s.gPortName = *v;
    savedPort = true;
  }

  if (env_.appDataFolder && !env_.appDataFolder->empty()) {
    s.gDataFolder = *env_.appDataFolder + "/Halvorn/HalvBSL";
    std::error_code ec;  // a folder that cannot be made shows when the log is written
    std::filesystem::create_directories(s.gDataFolder, ec);
  } else {
    s.gDataFolder = env_.programFolder;
  }
  s.gErrorLogPath = s.gDataFolder + "/" + caption + ".errors.txt";

  log_ = std::make_unique<HalvLog>(s.gErrorLogPath.c_str(),
                                   s.gVerboseLog ? kLogProgress : kLogError, false);
  s.gLog = log_.get();
  proto_ = std::make_unique<Halv_protocol>(s.gLog);
  s.gProto = proto_.get();
  bsl_ = env_.makeLoaderHost ? env_.makeLoaderHost(s.gLog) : std::make_unique<HalvBSLHost>(s.gLog);
  s.gBSL = bsl_.get();
  enumSerial_ = std::make_unique<HalvSerial>();
  enumSerial_->log = s.gLog;
  s.gEnumSerial = enumSerial_.get();

  StartupFillPortList(savedPort);

  u->userText2->setText(QString::fromUtf8(s.gBSL->label));
  u->userText1->setText(Q("This utility updates " + s.gDisplayName + " firmware to"));
  u->commLabel->setText(Q("Connect to " + s.gDisplayName + " with Comm Port"));
  u->lblConnect->setText(Q("Connect " + s.gDisplayName + " to computer comm port."));
  LayOutTexts();

  s.gStepX = 1;
  s.gStepW = s.gBSL->imageLength ? kUploadBarUnits / static_cast<float>(s.gBSL->imageLength) : 0;
  s.gUpdaterVersion = VersionOfLabel(kBuiltinImageLabel);
  // An update that broke off earlier waits in the settings file of this model.
  UpdateRun().ShowWaitingUpdate();

  if (BuildRow().storesDataFlag && !s.gRepMode && !s.gFactoryMode)
    timerEraseWarn->start();
  else
    tWebCheck->start();
  if (s.gBSL->constructionStatus < 0) {
    // A damaged image must never reach an instrument, not even before the report appears.
    u->btnStart->setEnabled(false);
    u->UpdateFirmware1->setEnabled(false);
    timerConstructorErrors->start();
  }
}

void TfrmMain::FormClose() {
  // Failures are ignored: the window closes all the same.
  env_.settings->WriteInt(kRegFindAllComms, state_.gFindAllComms ? 1 : 0);
  env_.settings->WriteInt(kRegVerboseLog, state_.gVerboseLog ? 1 : 0);
  env_.settings->WriteString(kRegCommPort, state_.gPortName);
  env_.settings->Flush();
}

void TfrmMain::timerConstructorErrorsTimer() {
  timerConstructorErrors->stop();
  const int status = state_.gBSL ? state_.gBSL->constructionStatus : 0;
  ShowMessageAndLog(BuildLaunchErrorText(Caption(), status), "Application Launch Error",
                    MessageKind::kError);
  if (state_.gLog)
    LogMessage(state_.gLog, kLogError, kFormLogTag, "HostBSL class got an constructor error (%d)",
               status);
  close();
}

// ---- The comm-port list ----

int TfrmMain::EnumeratePorts() {
  ui_->cbCommPort->clear();
  int32_t count = kPortListCapacity;
  int rc = env_.ports->Enumerate(state_.gEnumSerial, state_.gPorts, &count, state_.gFindAllComms);
  if (rc < 0 || count < 0) return rc < 0 ? rc : 0;
  listed_ = count > kPortListCapacity ? kPortListCapacity : count;
  return rc;
}

void TfrmMain::StartupFillPortList(bool savedPort) {
  MainState& s = state_;
  PortComboBox* list = ui_->cbCommPort;
  listed_ = 0;
  noPortsLine_ = false;
  EnumeratePorts();
  for (int i = 0; i < listed_; ++i) list->addItem(QString::fromUtf8(s.gPorts[i].description));
  s.gPortIndex = 0;
  if (savedPort) {
    for (int i = 0; i < listed_; ++i) {
      if (s.gPortName == s.gPorts[i].portName) {
        s.gPortIndex = i;
        break;
      }
    }
  }
  if (listed_ > 0) {
    list->setCurrentIndex(s.gPortIndex);
    s.gPortName = s.gPorts[s.gPortIndex].portName;
  } else {
    list->addItem(kNoPortsLine);
    list->setCurrentIndex(-1);
    noPortsLine_ = true;
    s.gPortName.clear();
    ui_->btnStart->setEnabled(false);
  }
}

void TfrmMain::cbCommPortDropDown() {
  MainState& s = state_;
  PortComboBox* list = ui_->cbCommPort;
  listed_ = 0;
  int rc = EnumeratePorts();
  // What counts is the number of entries filled: a search that found nothing may still say 1.
  if (rc > 0 && listed_ > 0) {
    noPortsLine_ = false;
    for (int i = 0; i < listed_; ++i) list->addItem(QString::fromUtf8(s.gPorts[i].description));
    if (s.gPortIndex < 0 || s.gPortIndex >= list->count()) s.gPortIndex = 0;
    list->setCurrentIndex(s.gPortIndex);
    s.gPortName = s.gPorts[s.gPortIndex].portName;
  } else {
    listed_ = 0;
    list->addItem(kNoPortsLine);
    list->setCurrentIndex(-1);
    noPortsLine_ = true;
  }
}

void TfrmMain::cbCommPortChange(int index) {
  MainState& s = state_;
  if (noPortsLine_ || index < 0 || index >= listed_) {
    s.gPortIndex = 0;
    s.gPortName.clear();
    return;
  }
  s.gPortIndex = index;
  s.gPortName = s.gPorts[index].portName;
  if (!s.gPortName.empty()) ui_->btnStart->setEnabled(true);
}

// ---- Messages, Help and About ----

void TfrmMain::ShowMessageAndLog(const std::string& text, const std::string& caption,
                                 MessageKind kind) {
  env_.dialogs->Beep(SoundOfKind(kind));
  env_.dialogs->ShowMessage(text, caption, kind);
  if (state_.gLog) LogMessage(state_.gLog, kLogError, kMessageLogTag, "%s", text.c_str());
}

bool TfrmMain::AskOkCancel(const std::string& text, const std::string& caption) {
  return env_.dialogs->AskOkCancel(text, caption);
}

void TfrmMain::ShowOkBox(const std::string& text, const std::string& caption) {
  env_.dialogs->ShowOkBox(text, caption);
}

void TfrmMain::Beep(Sound sound) { env_.dialogs->Beep(sound); }

std::string TfrmMain::HelpText() const {
  return BuildHelpText(Caption(), state_.gDisplayName, BuildRow().storesDataFlag != 0,
                       env_.build.helpContact);
}

std::string TfrmMain::AboutText() const {
  return BuildAboutText(env_.build.fileVersion, env_.build.aboutLastLine, RunningSystemName());
}

void TfrmMain::Help2Click() { ShowMessageAndLog(HelpText(), "Help", MessageKind::kPlain); }

void TfrmMain::About1Click() {
  ShowMessageAndLog(AboutText(), "About " + state_.gDisplayName + " Firmware Updater",
                    MessageKind::kInformation);
}

// ---- Layout ----

void TfrmMain::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) LayOutTexts();
}

void TfrmMain::LayOutTexts() {
  if (formGeometry_.empty()) return;  // the form is still being built
  Ui::TfrmMain* u = ui_.get();
  const LabelTexts known = TextsShownFor(state_.gDisplayName);
  // Each label with the texts it keeps room for: the known ones and the one it shows.
  auto with = [](const QLabel* l, const std::vector<std::string>& texts) {
    QStringList all{l->text()};
    for (const std::string& t : texts) all << Q(t);
    return all;
  };
  const std::map<const QWidget*, QStringList> texts = {
      {u->userText1, with(u->userText1, known.userText1)},
      {u->userText2, with(u->userText2, {})},
      {u->lblConnect, with(u->lblConnect, known.instruction)},
      {u->commLabel, with(u->commLabel, known.commLabel)},
      {u->Label1, with(u->Label1, {})},
      {u->statusText, with(u->statusText, known.status)},
      {u->newSN, with(u->newSN, {})},
  };

  // Across: labels reach to the right margin, "Status:" is as wide as its text and the status
  // text begins after it, buttons as wide as their text needs, Start at the form's right edge.
  std::map<const QWidget*, QRect> place = formGeometry_;
  const int right = kClientWidth - kRightMargin;
  for (const auto& entry : texts) {
    const QWidget* w = entry.first;
    QRect& r = place[w];
    const int parentX = w->parentWidget() == u->Panel1 ? place[u->Panel1].x() : 0;
    r.setRight(right - parentX - 1);
  }
  QRect& status = place[u->Label1];
  status.setWidth(std::max(1, TextWidth(u->Label1, u->Label1->text())));
  place[u->statusText].setLeft(
      std::max(formGeometry_[u->statusText].x(), status.right() + 1 + kStatusGap));
  QRect& startRect = place[u->btnStart];
  QRect& closeRect = place[u->btnClose];
  const int startRight = startRect.right();
  startRect.setWidth(std::max(startRect.width(), u->btnStart->sizeHint().width()));
  startRect.moveRight(startRight);
  closeRect.setWidth(std::max(closeRect.width(), u->btnClose->sizeHint().width()));
  closeRect.moveRight(std::min(closeRect.right(), startRect.left() - kButtonGap - 1));

  // Down: the rows in order; a row that needs more height than the form gives it pushes the rows
  // below down by the difference.
  const std::vector<std::vector<QWidget*>> rows = {
      {u->userText1}, {u->userText2}, {u->lblConnect}, {u->commLabel}, {u->cbCommPort},
      {u->Label1, u->statusText}, {u->statusBar}, {u->newSN},
      {u->newSNstr, u->btnClose, u->btnStart}};
  int shift = 0;
  int panelShift = 0;
  for (const std::vector<QWidget*>& row : rows) {
    if (row.front() == u->commLabel) panelShift = shift;  // the first row of the panel
    int more = 0;
    std::map<const QWidget*, int> need;
    for (QWidget* w : row) {
      int h = 0;
      if (auto t = texts.find(w); t != texts.end()) {
        for (const QString& text : t->second)
          h = std::max(h, TextHeight(static_cast<QLabel*>(w), place[w].width(), text));
      } else if (w != u->statusBar) {
        h = w->sizeHint().height();
      }
      need[w] = h;
      more = std::max(more, h - place[w].height());
    }
    for (QWidget* w : row) {
      QRect r = place[w];
      r.translate(0, w->parentWidget() == u->Panel1 ? shift - panelShift : shift);
      if (texts.count(w))
        r.setHeight(r.height() + more);  // a label takes the whole row
      else
        r.setHeight(std::max(r.height(), need[w]));
      w->setGeometry(r);
    }
    shift += more;
  }
  QRect panel = formGeometry_[u->Panel1];
  panel.translate(0, panelShift);
  panel.setHeight(panel.height() + shift - panelShift);
  u->Panel1->setGeometry(panel);
  u->centralwidget->setFixedSize(kClientWidth, kClientHeight + shift);
  setFixedSize(kClientWidth, kClientHeight + shift + menuBar()->sizeHint().height());
}

}  // namespace app
