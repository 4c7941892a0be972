// What the update workflow needs of the window: the status line, the progress bar, the
// instruction line, the dialogs and the beep. The main window implements it; tests record it.
// Plain C++, so that the whole run can be driven without a window.
#pragma once

#include <cstdint>
#include <string>

#include "app/dialog_service.h"

namespace app {

class UpdateUi {
 public:
  virtual ~UpdateUi() = default;

  // Sets the status line, shows it, repaints the window and processes pending events.
  virtual void ShowStatus(const std::string& text) = 0;
  virtual void HideStatus() = 0;
  // The progress bar, 0 to 100; values outside are clamped by the caller.
  virtual void SetProgress(int position) = 0;
  virtual int Progress() const = 0;
  // Repaints the window and processes pending events.
  virtual void Repaint() = 0;
  // The instruction line above the port list.
  virtual void SetInstruction(const std::string& text) = 0;

  // A modal message that is also written to the error log afterwards.
  virtual void ShowMessageAndLog(const std::string& text, const std::string& caption,
                                 MessageKind kind) = 0;
  // The OK/Cancel question with the exclamation icon; not logged. True for OK.
  virtual bool AskOkCancel(const std::string& text, const std::string& caption) = 0;
  virtual void Beep(MessageKind kind) = 0;

  // The text of the new serial number edit, read when the restore runs.
  virtual std::string NewSerialText() const = 0;
  // The main window's caption, and the chosen port's text in the port list.
  virtual std::string Caption() const = 0;
  virtual std::string PortText() const = 0;
};

}  // namespace app
