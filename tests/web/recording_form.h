// The feedback form with its message routine, browser launch and file picker recorded.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "tests/web/recording_ui.h"
#include "web/form/feedback_form.h"

namespace webtest {

// The window with its message routine, browser and file picker recorded.
class RecordingForm : public TfrmWeb {
 public:
  using TfrmWeb::TfrmWeb;
  bool AskUser(const std::string& text, const std::string& caption, web::DialogKind kind,
               web::Buttons buttons) override {
    dialogs.push_back({text, caption, kind, buttons});
    visibleAtDialog.push_back(isVisible());
    return buttons == web::Buttons::kYesNo && answerYes;
  }
  // recordUrls false: the form's own launch (and the opener the main window gave it) is used.
  bool OpenUrl(const std::string& url) override {
    if (!recordUrls) return TfrmWeb::OpenUrl(url);
    opened.push_back(url);
    return true;
  }
  QString PickFile(const QString& initialDir) override {
    pickedFrom.push_back(initialDir);
    return nextPick;
  }
  std::vector<std::string> Captions() const {
    std::vector<std::string> c;
    for (const auto& d : dialogs) c.push_back(d.caption);
    return c;
  }

  std::vector<Dialog> dialogs;
  std::vector<bool> visibleAtDialog;
  std::vector<std::string> opened;
  std::vector<QString> pickedFrom;
  QString nextPick;
  bool answerYes = false;
  bool recordUrls = true;
};

}  // namespace webtest
