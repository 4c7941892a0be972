// The window "Send Feedback to Halvorn" and the version check that shares its HTTP client and its
// message routine. One instance lives from start-up to the end; it is shown modeless, only by
// CheckConnectionAndShow, after the main window has handed it the context with SetFeedbackContext.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "build_settings.h"
#include "web/feedback.h"
#include "web/http_client.h"
#include "web/web_ui.h"

namespace Ui {
class TfrmWeb;
}

class TfrmWeb : public QDialog, public web::WebUi {
  Q_OBJECT

 public:
  // hostSetting and timeouts: where requests go (the build's software host by default).
  explicit TfrmWeb(QWidget* owner = nullptr, const std::string& hostSetting = HALVBSL_SOFTWARE_HOST,
                   web::HttpTimeouts timeouts = {});
  ~TfrmWeb() override;

  bool SetFeedbackContext(std::string appName, std::string appVersion, std::string registeredName,
                          std::string registeredCompany, std::string defaultEmailTo,
                          std::string attachFile1, std::string attachFile2, std::string attachFile3,
                          std::string initialDir);
  const web::FeedbackContext& Context() const { return context_; }

  void CheckConnectionAndShow();
  int SendFeedback();
  int CheckVersion(uint32_t currentVersion, const std::string& path, const std::string& title,
                   bool quiet);
  std::string RespondViaText() const;

  bool AskUser(const std::string& text, const std::string& caption, web::DialogKind kind,
               web::Buttons buttons) override;
  bool OpenUrl(const std::string& url) override;
  // How web pages are opened; the desktop's browser when none is set. Only http and https
  // addresses ever reach it.
  void SetUrlOpener(std::function<bool(const std::string&)> opener) {
    urlOpener_ = std::move(opener);
  }

  web::HttpClient& Http() { return http_; }
  Ui::TfrmWeb& Form() { return *ui_; }
  const std::string& LastErrorText() const { return gLastErrorText; }
  const std::string& FeedbackTypeNameSelected() const { return gFeedbackTypeName; }
  const std::string& UserFilePath() const { return userFilePath_; }
  bool TransferBusy() const { return gTransferBusy; }

  // The settings of the contact details: ~/.config/Halvorn Devices, Inc/FeedbackForm.conf.
  static constexpr const char* kSettingsOrganisation = "Halvorn Devices, Inc";
  static constexpr const char* kSettingsApplication = "FeedbackForm";

 public slots:
  void btnSendClick();
  void btnSendFileClick();
  void cbFeedbackTypeChange();

 protected:
  // The open-file dialog; an empty text when the user cancelled.
  virtual QString PickFile(const QString& initialDir);
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // Esc closes the form as its close box does (and so ends an upload under way).
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void FormShow();
  void HTTPWorkBegin(web::WorkDirection direction, int64_t total);
  void HTTPWork(web::WorkDirection direction, int64_t count);
  void HTTPWorkEnd(web::WorkDirection direction);
  void SaveContactDetails();
  web::FeedbackEntries Entries() const;
  void LimitDescription();

  std::unique_ptr<Ui::TfrmWeb> ui_;
  web::HttpClient http_;
  web::FeedbackContext context_;
  std::string computerInformation_;
  std::string userFilePath_;
  std::function<bool(const std::string&)>
      urlOpener_;  // the full path picked; the file field shows its name only

  std::string gFeedbackTypeName;
  std::string gSavedEmailTo;
  std::string gLastErrorText;
  bool gTransferBusy = false;
};
