/*
 * Drives the feedback dialog. Each program-made show fills the contact fields from the user's
 * settings and the stored context. The user may pick one attachment up to the size limit. Send
 * validates the entries, saves the contact details and hands them to web::SendFeedback with this
 * form as its WebUi, then thanks the user or reports the failure. The HttpClient's pump keeps Qt
 * events running while a request waits, and its work events drive the progress bar and
 * gTransferBusy, which closeEvent reads to abort an upload under way.
 */
#include "web/form/feedback_form.h"

#include <sys/stat.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QUrl>
#include <cerrno>
#include <cstring>

#include "base/codes.h"
#include "ui_feedback.h"
#include "web/form/message_box.h"
#include "web/multipart.h"
#include "web/os_description.h"
#include "web/version_check.h"

namespace {

// Enforced by LimitDescription on every text change of the description box.
constexpr int kMaxDescriptionChars = 2048;
// Combo box indices that FormShow selects each time the form is shown.
constexpr int kResponseByEmail = 1;
constexpr int kGeneralFeedback = 0;

// fromStdString and toStdString treat the std::string as UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// A fresh QSettings for each use; callers keep it only for one read or write pass, and its
// destruction writes any pending changes.
std::unique_ptr<QSettings> OpenContactSettings() {
  return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                     TfrmWeb::kSettingsOrganisation, TfrmWeb::kSettingsApplication);
}

// A value that is missing or not text gives an empty field.
QString ReadText(QSettings& settings, const char* key) {
  if (!settings.contains(key)) return {};
  QVariant v = settings.value(key);
  return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

}  // namespace

// CustomizeWindowHint limits the frame to the hints listed, so the dialog gets a title, system
// menu and close box but no minimise or maximise button. The OS description is computed once here
// and reused by every send.
TfrmWeb::TfrmWeb(QWidget* owner, const std::string& hostSetting, web::HttpTimeouts timeouts)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint),
      ui_(std::make_unique<Ui::TfrmWeb>()),
      http_(hostSetting, timeouts),
      computerInformation_(web::DescribeWindowsVersion(web::RunningOsVersion())) {
  ui_->setupUi(this);
  setFixedSize(383, 492);
  // Modeless: the main window stays usable while the form is open.
  setModal(false);
  ui_->btnSendFile->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  ui_->btnSendFile->setIconSize(QSize(16, 16));

  connect(ui_->btnSend, &QPushButton::clicked, this, &TfrmWeb::btnSendClick);
  connect(ui_->btnSendFile, &QToolButton::clicked, this, &TfrmWeb::btnSendFileClick);
  connect(ui_->cbFeedbackType, &QComboBox::currentIndexChanged, this,
          &TfrmWeb::cbFeedbackTypeChange);
  // Truncating in LimitDescription emits textChanged again, but the second call finds the text
  // within the limit and returns at once.
  connect(ui_->reDescription, &QPlainTextEdit::textChanged, this, &TfrmWeb::LimitDescription);

  // The window keeps running while a request waits: main-window commands may run inside it.
  http_.SetPump([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
  // These run from HttpClient's polling loop between libcurl calls, so they may touch widgets and
  // pump events.
  http_.SetWorkEvents({[this](web::WorkDirection d, int64_t total) { HTTPWorkBegin(d, total); },
                       [this](web::WorkDirection d, int64_t count) { HTTPWork(d, count); },
                       [this](web::WorkDirection d) { HTTPWorkEnd(d); }});
}

TfrmWeb::~TfrmWeb() = default;

// The context is only stored here. FormShow reads it on the next show and SendFeedback sends it.
// The result is always true.
bool TfrmWeb::SetFeedbackContext(std::string appName, std::string appVersion,
                                 std::string registeredName, std::string registeredCompany,
                                 std::string defaultEmailTo, std::string attachFile1,
                                 std::string attachFile2, std::string attachFile3,
                                 std::string initialDir) {
  context_ = {std::move(appName),           std::move(appVersion),     std::move(registeredName),
              std::move(registeredCompany), std::move(defaultEmailTo), std::move(attachFile1),
              std::move(attachFile2),       std::move(attachFile3),    std::move(initialDir)};
  return true;
}

// Returns true only when the user clicks Yes, so a kOk box always gives false. Kinds not listed
// keep the Warning icon.
bool TfrmWeb::AskUser(const std::string& text, const std::string& caption, web::DialogKind kind,
                      web::Buttons buttons) {
  QMessageBox::Icon icon = QMessageBox::Warning;
  switch (kind) {
    case web::DialogKind::kError:
      icon = QMessageBox::Critical;
      break;
    case web::DialogKind::kInformation:
      icon = QMessageBox::Information;
      break;
    case web::DialogKind::kConfirmation:
      icon = QMessageBox::Question;
      break;
    case web::DialogKind::kWarning:
      icon = QMessageBox::Warning;
      break;
  }
  // The box belongs to the form while the form is open, so that closing it gives the keyboard
  // back to the form and not to the main window; it stays centred on the main window.
  const bool formOpen = isVisible();
  QWidget* owner = formOpen ? this : parentWidget();
  halvqt::LineMessageBox box(icon, Q(caption), Q(text), QMessageBox::NoButton, owner);
  // With no parent widget, the box centres on the form itself.
  box.CentreOn(parentWidget() ? parentWidget() : this);
  if (buttons == web::Buttons::kYesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
  } else {
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
  }
  QApplication::beep();
  const bool yes = box.exec() == QMessageBox::Yes;
  // The form is raised again only if it was open before the box and is still visible; a form
  // hidden meanwhile stays hidden.
  if (formOpen && isVisible()) {
    raise();
    activateWindow();
  }
  return yes;
}

// web::IsWebUrl filters first. A custom opener gets the text unchanged; otherwise a strict QUrl
// parse must give http or https and a non-empty host before the desktop opens it.
bool TfrmWeb::OpenUrl(const std::string& url) {
  if (!web::IsWebUrl(url)) return false;
  if (urlOpener_) return urlOpener_(url);
  QUrl u(Q(url), QUrl::StrictMode);
  if (!u.isValid() || (u.scheme() != "http" && u.scheme() != "https") || u.host().isEmpty()) {
    return false;
  }
  return QDesktopServices::openUrl(u);
}

void TfrmWeb::showEvent(QShowEvent* event) {
  // Only a show the program asks for (not one from the window system, such as a restore) recentres
  // the form on its owner and resets the fields, so entries survive a minimise and restore.
  if (!event->spontaneous()) {
    if (QWidget* owner = parentWidget()) {
      move(owner->frameGeometry().center() -
           QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
    }
    FormShow();
  }
  QDialog::showEvent(event);
}

// Saved settings come first; a non-empty registered name or company from the context then
// overrides the saved one.
void TfrmWeb::FormShow() {
  {
    auto settings = OpenContactSettings();
    ui_->edName->setText(ReadText(*settings, "Name"));
    ui_->edCompany->setText(ReadText(*settings, "Company"));
    ui_->edTelephone->setText(ReadText(*settings, "Phone"));
    ui_->edEmail->setText(ReadText(*settings, "Email"));
    gSavedEmailTo = S(ReadText(*settings, "EmailTo"));
  }
  if (!context_.registeredName.empty()) ui_->edName->setText(Q(context_.registeredName));
  if (!context_.registeredCompany.empty()) ui_->edCompany->setText(Q(context_.registeredCompany));
  ui_->edEmailTo->setText(Q(gSavedEmailTo));
  ui_->edSendFile->clear();
  userFilePath_.clear();
  ui_->reDescription->clear();
  ui_->cbRespondVia->setCurrentIndex(kResponseByEmail);
  ui_->cbFeedbackType->setCurrentIndex(kGeneralFeedback);
  // setCurrentIndex emits nothing when the index is already 0, so the label and gFeedbackTypeName
  // are refreshed explicitly.
  cbFeedbackTypeChange();
  ui_->pbWeb->hide();
  // Clears a busy flag that a previous upload may have left set.
  gTransferBusy = false;
}

void TfrmWeb::closeEvent(QCloseEvent* event) {
  // Closing during an upload ends it; the failed send is then not reported (the form is hidden).
  if (gTransferBusy) http_.AbortUploads();
  QDialog::closeEvent(event);
}

void TfrmWeb::keyPressEvent(QKeyEvent* event) {
  // Only a plain Esc goes through close(), so closeEvent runs; Esc with modifiers goes to
  // QDialog's own handling.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TfrmWeb::cbFeedbackTypeChange() {
  int item = ui_->cbFeedbackType->currentIndex();
  // Kept for the thank-you and error texts in btnSendClick.
  gFeedbackTypeName = web::FeedbackTypeName(item);
  ui_->lblDescription->setText(Q(web::DescriptionPrompt(item)));
}

std::string TfrmWeb::RespondViaText() const {
  return web::RespondViaText(ui_->cbRespondVia->currentIndex());
}

// The cursor stays put unless it was past the cut. Example: a paste that makes 2100 characters
// with the cursor at 2100 leaves 2048 characters and the cursor at 2048; a cursor at 10 stays at
// 10.
void TfrmWeb::LimitDescription() {
  QPlainTextEdit* edit = ui_->reDescription;
  QString text = edit->toPlainText();
  if (text.size() <= kMaxDescriptionChars) return;
  QTextCursor cursor = edit->textCursor();
  int at = std::min(cursor.position(), kMaxDescriptionChars);
  edit->setPlainText(text.left(kMaxDescriptionChars));
  cursor = edit->textCursor();
  cursor.setPosition(at);
  edit->setTextCursor(cursor);
}

QString TfrmWeb::PickFile(const QString& initialDir) {
  // "*" rather than "*.*": on Linux many files have no dot in their names.
  return QFileDialog::getOpenFileName(this, "Send File with Feedback", initialDir,
                                      "Any File Type (*)");
}

void TfrmWeb::btnSendFileClick() {
  // The old pick is cleared first, so a cancelled, unreadable or oversized pick leaves no
  // attachment.
  ui_->edSendFile->clear();
  userFilePath_.clear();
  QString path = PickFile(Q(context_.initialDir));
  if (path.isEmpty()) return;
  std::string file = S(path);
  struct stat st {};
  // errno here is stat's, so the message gives the reason the file could not be examined.
  if (stat(file.c_str(), &st) != 0) {
    AskUser("Cannot open file \"" + file + "\". " + std::strerror(errno), "Send File with Feedback",
            web::DialogKind::kError, web::Buttons::kOk);
    return;
  }
  const int64_t size = st.st_size;
  const std::string name = web::BaseName(file);
  // The limit is inclusive: 8388608 bytes is accepted, 8388609 is refused.
  if (size <= web::kMaxAttachmentBytes) {
    ui_->edSendFile->setText(Q(name));
    userFilePath_ = file;
    return;
  }
  AskUser(web::FileTooBigMessage(name, size), "File Size Error", web::DialogKind::kError,
          web::Buttons::kOk);
}

// List indices pass through as they stand, including -1 for a list with nothing selected. Example:
// a description "a\nb" becomes "a\r\nb".
web::FeedbackEntries TfrmWeb::Entries() const {
  web::FeedbackEntries e;
  e.name = S(ui_->edName->text());
  e.company = S(ui_->edCompany->text());
  e.email = S(ui_->edEmail->text());
  e.telephone = S(ui_->edTelephone->text());
  e.emailTo = S(ui_->edEmailTo->text());
  // Line ends as the maker's script has always received them.
  e.description = S(ui_->reDescription->toPlainText().replace("\n", "\r\n"));
  e.respondVia = ui_->cbRespondVia->currentIndex();
  e.feedbackType = ui_->cbFeedbackType->currentIndex();
  // The path counts only while the field shows a name; both are set together by btnSendFileClick.
  if (!ui_->edSendFile->text().isEmpty()) e.userFile = userFilePath_;
  return e;
}

void TfrmWeb::SaveContactDetails() {
  auto settings = OpenContactSettings();
  settings->setValue("Name", ui_->edName->text());
  settings->setValue("Company", ui_->edCompany->text());
  settings->setValue("Phone", ui_->edTelephone->text());
  settings->setValue("Email", ui_->edEmail->text());
  settings->setValue("EmailTo", ui_->edEmailTo->text());
  settings->sync();
  // Personal details: for the user alone.
  QFile::setPermissions(settings->fileName(), QFile::ReadOwner | QFile::WriteOwner);
}

// The return value is that of web::SendFeedback, which also fills gLastErrorText.
int TfrmWeb::SendFeedback() {
  web::FeedbackSource source{context_, S(QCoreApplication::applicationFilePath()),
                             computerInformation_};
  return web::SendFeedback(http_, *this, source, Entries(), &gLastErrorText);
}

void TfrmWeb::btnSendClick() {
  gLastErrorText.clear();
  // A refusal shows a warning and moves the keyboard focus to the field the refusal names; nothing
  // is saved or sent.
  if (auto refusal = web::ValidateSend(Entries())) {
    AskUser(refusal->text, refusal->caption, web::DialogKind::kWarning, web::Buttons::kOk);
    switch (refusal->focus) {
      case web::EntryField::kName:
        ui_->edName->setFocus();
        break;
      case web::EntryField::kTelephone:
        ui_->edTelephone->setFocus();
        break;
      case web::EntryField::kEmailTo:
        ui_->edEmailTo->setFocus();
        break;
      case web::EntryField::kEmail:
        ui_->edEmail->setFocus();
        break;
    }
    return;
  }
  // Send stays disabled while the request pumps events, so a second click cannot start another
  // send.
  ui_->btnSend->setEnabled(false);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Contact details are saved before sending, so they are kept even when the send fails.
  SaveContactDetails();
  int result = SendFeedback();
  ui_->btnSend->setEnabled(true);
  QApplication::restoreOverrideCursor();

  if (result == 1) {
    // Hiding and processing events first removes the form from the screen before the modal
    // thank-you box appears. close() then finds gTransferBusy already cleared.
    hide();
    QCoreApplication::processEvents();
    AskUser("Thank you for submitting your " + gFeedbackTypeName + ".",
            "Feedback Successfully Sent", web::DialogKind::kInformation, web::Buttons::kOk);
    close();
  } else if (result != 0 && isVisible()) {
    std::string text = "There was an error trying to send your " + gFeedbackTypeName +
                       " to Halvorn.\n\nPlease try again.";
    if (!gLastErrorText.empty()) text += "\n\nError: " + gLastErrorText;
    AskUser(text, "Error Sending Feedback", web::DialogKind::kWarning, web::Buttons::kOk);
  }
}

// Only uploads drive the bar. Its range is set for every upload, but the bar is shown only above 2
// MiB. Example: 5242880 bytes gives a maximum of 5120; 500 bytes gives 0, raised to 1.
void TfrmWeb::HTTPWorkBegin(web::WorkDirection direction, int64_t total) {
  if (direction != web::WorkDirection::kWrite) return;
  if (total > web::kProgressBarAboveBytes) ui_->pbWeb->show();
  // The bar counts in kilobytes: its range is an int.
  ui_->pbWeb->setMaximum(static_cast<int>(std::max<int64_t>(total / 1024, 1)));
  ui_->pbWeb->setValue(0);
  gTransferBusy = true;
}

void TfrmWeb::HTTPWork(web::WorkDirection direction, int64_t count) {
  if (direction == web::WorkDirection::kWrite) ui_->pbWeb->setValue(static_cast<int>(count / 1024));
}

void TfrmWeb::HTTPWorkEnd(web::WorkDirection direction) {
  if (direction == web::WorkDirection::kWrite) ui_->pbWeb->hide();
  // Cleared at the end of either direction, so a reply being read also ends the busy state.
  gTransferBusy = false;
}

// The form appears only after the host answers. Otherwise the error box is shown and the form
// stays hidden.
void TfrmWeb::CheckConnectionAndShow() {
  std::string error;
  if (web::CheckConnection(http_, &error)) {
    show();
    raise();
    activateWindow();
    return;
  }
  AskUser(web::ConnectionErrorMessage(HALVBSL_WEBSITE_HOST, error), "Internet Access Error",
          web::DialogKind::kError, web::Buttons::kOk);
}

int TfrmWeb::CheckVersion(uint32_t currentVersion, const std::string& path,
                          const std::string& title, bool quiet) {
  QString point = QLocale::system().decimalPoint();
  // Example: a system locale using ',' passes ','; an empty, multi-character or non-ASCII
  // separator falls back to '.'.
  char decimalPoint = point.size() == 1 && point[0].unicode() < 0x80 ? point[0].toLatin1() : '.';
  return web::CheckVersion(http_, *this, currentVersion, path, title, quiet, decimalPoint);
}
