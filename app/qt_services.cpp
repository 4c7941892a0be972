/*
 * Adapts Qt and the device library to the service interfaces the rest of the program calls.
 * Message boxes go through RunBox and file dialogs through RunFileDialog. Settings are read and
 * written through one QSettings object, and the port list and clock are passed straight to the
 * device library. ProductionServices owns one of each service, and Environment hands out pointers
 * to those members, so an environment is usable only while that object lives.
 */
#include "app/qt_services.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QStandardPaths>
#include <QUrl>

#include "build_settings.h"
#include "comm/waits.h"
#include "web/form/message_box.h"

namespace app {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Any kind not listed here gets a box with no icon.
QMessageBox::Icon IconOfKind(MessageKind kind) {
  switch (kind) {
    case MessageKind::kWarning: return QMessageBox::Warning;
    case MessageKind::kError: return QMessageBox::Critical;
    case MessageKind::kInformation: return QMessageBox::Information;
    case MessageKind::kConfirmation: return QMessageBox::Question;
    default: return QMessageBox::NoIcon;
  }
}

// Texts from files, devices and servers reach these boxes: never let Qt read them as markup.
int RunBox(QWidget* owner, QMessageBox::Icon icon, const std::string& caption,
           const std::string& text, QMessageBox::StandardButtons buttons) {
  halvqt::LineMessageBox box(icon, Q(caption), Q(text), buttons, owner);  // plain text
  // With Ok and Cancel shown, Enter picks Ok. Exec returns the standard button pressed, which
  // AskOkCancel compares.
  box.setDefaultButton(QMessageBox::Ok);
  box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  return box.exec();
}

// Shared by open and save. Each filter is built as "name (patterns)", so a name of Docs with
// patterns *.txt becomes "Docs (*.txt)". An empty filter list leaves Qt's own filter.
std::optional<std::string> RunFileDialog(QWidget* owner, const FileDialogRequest& r, bool save) {
  QFileDialog dialog(owner, Q(r.title), Q(r.directory));
  QStringList filters;
  for (const FileFilter& f : r.filters) filters << Q(f.name + " (" + f.patterns + ")");
  if (!filters.isEmpty()) dialog.setNameFilters(filters);
  dialog.setDefaultSuffix(Q(r.defaultSuffix));
  if (save) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The dialog itself asks nothing when an existing file is chosen for saving.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::ReadOnly, true);
  }
  // Cancelling or an empty selection gives nullopt. Checking for an empty selection first keeps
  // first() from running on an empty list. Only the first selected file is returned.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first().toStdString();
}

}  // namespace

void QtDialogService::ShowMessage(const std::string& text, const std::string& caption,
                                  MessageKind kind) {
  RunBox(owner_, IconOfKind(kind), caption, text, QMessageBox::Ok);
}

bool QtDialogService::AskOkCancel(const std::string& text, const std::string& caption) {
  // Only the Ok button gives true. Cancel, or Escape, which Qt maps to Cancel here, gives false.
  return RunBox(owner_, QMessageBox::Warning, caption, text,
                QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

void QtDialogService::ShowOkBox(const std::string& text, const std::string& caption) {
  RunBox(owner_, QMessageBox::Warning, caption, text, QMessageBox::Ok);
}

std::optional<std::string> QtDialogService::AskOpenFile(const FileDialogRequest& request) {
  return RunFileDialog(owner_, request, false);
}

std::optional<std::string> QtDialogService::AskSaveFile(const FileDialogRequest& request) {
  return RunFileDialog(owner_, request, true);
}

// The sound argument is ignored, so every request gives the one system beep.
void QtDialogService::Beep(Sound) { QApplication::beep(); }  // Linux has one sound

// The native per-user store, keyed by these organisation and application names. The other
// constructor works on a given INI file instead.
QSettingsStore::QSettingsStore()
    : settings_(QSettings::NativeFormat, QSettings::UserScope, "Halvorn Devices, Inc", "HalvBSL") {}

QSettingsStore::QSettingsStore(const QString& iniFile) : settings_(iniFile, QSettings::IniFormat) {}

std::optional<int32_t> QSettingsStore::ReadInt(const std::string& name) {
  QVariant v = settings_.value(Q(name));
  // The file holds text: a value is an integer when its text reads as one.
  if (!v.isValid() || v.typeId() == QMetaType::QStringList) return std::nullopt;
  bool ok = false;
  // Trimmed before parsing, so " 42 " reads as 42. "42x", an empty value or a number outside int
  // gives nullopt. An INI value holding an unquoted comma reads as a list and was refused above.
  int32_t n = v.toString().trimmed().toInt(&ok);
  if (!ok) return std::nullopt;
  return n;
}

std::optional<std::string> QSettingsStore::ReadString(const std::string& name) {
  QVariant v = settings_.value(Q(name));
  // Only a value that QSettings presents as one string is returned; a list-valued entry gives
  // nullopt.
  if (!v.isValid() || v.typeId() != QMetaType::QString) return std::nullopt;
  return v.toString().toStdString();
}

void QSettingsStore::WriteInt(const std::string& name, int32_t value) {
  settings_.setValue(Q(name), value);
}

void QSettingsStore::WriteString(const std::string& name, const std::string& value) {
  settings_.setValue(Q(name), Q(value));
}

bool QSettingsStore::Flush() {
  // sync writes pending changes, and status then reports any access or format error. Flush answers
  // false when the values did not reach the store.
  settings_.sync();
  return settings_.status() == QSettings::NoError;
}

int CommPortSource::Enumerate(HalvSerial* record, CommPortEntry* entries, int32_t* count,
                              uint8_t forceAll) {
  // A straight pass-through: the device library's return code and its filling of entries and count
  // reach the caller unchanged.
  return CommPortEnum(record, entries, count, forceAll);
}

uint32_t SystemClock::Milliseconds() { return HSMilliseconds(); }

bool DesktopUrlOpener::Open(const std::string& url) {
  // StrictMode refuses malformed text. Only http and https are handed to the desktop, so a file:
  // or any other scheme returns false without opening anything.
  QUrl u(Q(url), QUrl::StrictMode);
  if (!u.isValid() || (u.scheme() != "http" && u.scheme() != "https")) return false;
  return QDesktopServices::openUrl(u);
}

AppEnvironment ProductionServices::Environment(const QStringList& arguments) {
  AppEnvironment env;
  // Starts at 1 to leave out the program name.
  for (qsizetype i = 1; i < arguments.size(); ++i)
    env.arguments.push_back(arguments[i].toStdString());
  // These are pointers to this object's members, so this object must outlive the environment
  // returned.
  env.settings = &settings;
  QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  // When Qt finds no writable data location, appDataFolder keeps its default.
  if (!data.isEmpty()) env.appDataFolder = data.toStdString();
  env.programFolder = QCoreApplication::applicationDirPath().toStdString();
  env.ports = &ports;
  env.clock = &clock;
  env.urlOpener = &urls;
  env.dialogs = &dialogs;
  // The build texts come from compile-time settings.
  env.build.helpContact = HALVBSL_HELP_CONTACT;
  env.build.aboutLastLine = HALVBSL_ABOUT_LAST_LINE;
  env.build.fileVersion.value = std::string(HALVBSL_VERSION_STRING);
  return env;
}

}  // namespace app
