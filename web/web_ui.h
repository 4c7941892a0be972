// What the feedback and version-check logic needs of a window: its modal message routine and the
// desktop's way of opening a web page. The feedback form provides both; tests record them.
#pragma once

#include <string>

namespace web {

// The four standard message kinds, each with its icon and its beep.
enum class DialogKind { kWarning, kError, kInformation, kConfirmation };
enum class Buttons { kOk, kYesNo };  // kYesNo: Yes is the default button

class WebUi {
 public:
  virtual ~WebUi() = default;
  // Modal; true exactly when the user pressed Yes. Nothing is logged.
  virtual bool AskUser(const std::string& text, const std::string& caption, DialogKind kind,
                       Buttons buttons) = 0;
  // Opens an http or https address in the user's web browser; false when that failed.
  virtual bool OpenUrl(const std::string& url) = 0;
};

}  // namespace web
