// Every dialog the updater's main window shows goes through one DialogService: the production
// one forwards to Qt's message boxes and file dialogs, tests record the requests and answer
// them from a script. The interface holds no Qt type, so the update workflow can use it too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace app {

// The kind of a message: its icon and the sound played before it opens.
enum class MessageKind : uint8_t {
  kWarning = 0,
  kError = 1,
  kInformation = 2,
  kConfirmation = 3,
  kPlain = 4,  // no icon
};

// The system sounds; the values are the Windows beep types the kinds were defined with.
enum class Sound : uint8_t {
  kHand = 0x10,
  kQuestion = 0x20,
  kExclamation = 0x30,
  kAsterisk = 0x40,
};

// The sound of a message kind (the plain kind sounds the exclamation).
Sound SoundOfKind(MessageKind kind);

struct FileFilter {
  std::string name;      // "Firmware File"
  std::string patterns;  // "*.txt"
};

struct FileDialogRequest {
  std::string title;
  std::string directory;      // where the dialog starts; empty: the current directory
  std::string defaultSuffix;  // "txt", added when the user types a name without one
  std::vector<FileFilter> filters;
};

class DialogService {
 public:
  virtual ~DialogService() = default;

  // A modal message with a single OK button (the default), the kind's icon, centred on the main
  // window and kept on top. The text is shown as plain text, line feeds as line breaks. Plays
  // no sound: ShowMessageAndLog beeps first.
  virtual void ShowMessage(const std::string& text, const std::string& caption,
                           MessageKind kind) = 0;
  // The application's message box with OK and Cancel and the exclamation icon; true for OK.
  virtual bool AskOkCancel(const std::string& text, const std::string& caption) = 0;
  // The application's message box with OK only and the exclamation icon.
  virtual void ShowOkBox(const std::string& text, const std::string& caption) = 0;
  // The chosen path of an existing file, or nothing when the user cancels.
  virtual std::optional<std::string> AskOpenFile(const FileDialogRequest& request) = 0;
  // The chosen path (an existing file is replaced without a question), or nothing on cancel.
  virtual std::optional<std::string> AskSaveFile(const FileDialogRequest& request) = 0;
  virtual void Beep(Sound sound) = 0;
};

}  // namespace app
