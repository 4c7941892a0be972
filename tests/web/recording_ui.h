// A stand-in for the window's message routine and browser launch that keeps what was asked.
#pragma once

#include <string>
#include <vector>

#include "web/web_ui.h"

namespace webtest {

struct Dialog {
  std::string text;
  std::string caption;
  web::DialogKind kind;
  web::Buttons buttons;
};

// Records every dialog and every address asked for, and answers from answerYes and browserWorks,
// so a test can read what the version check showed and opened.
class RecordingUi : public web::WebUi {
 public:
  bool AskUser(const std::string& text, const std::string& caption, web::DialogKind kind,
               web::Buttons buttons) override {
    dialogs.push_back({text, caption, kind, buttons});
    // Only a Yes/No dialog can come back true. An Ok dialog always returns false, whatever
    // answerYes holds.
    return buttons == web::Buttons::kYesNo && answerYes;
  }
  bool OpenUrl(const std::string& url) override {
    opened.push_back(url);
    // The address is recorded even when browserWorks is false, so a failed launch still shows what
    // was tried.
    return browserWorks;
  }
  std::vector<std::string> Captions() const {
    std::vector<std::string> c;
    for (const Dialog& d : dialogs) c.push_back(d.caption);
    return c;
  }

  std::vector<Dialog> dialogs;
  std::vector<std::string> opened;
  bool answerYes = true;
  bool browserWorks = true;
};

}  // namespace webtest
