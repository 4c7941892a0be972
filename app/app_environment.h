// Everything the main window learns from outside comes in through one AppEnvironment: the command
// line, the settings store (the registry key of the program), the application-data folder, the
// port list, the clock, the browser and the dialogs. main() builds the production one; tests
// build theirs from temporary folders and recording fakes, so every path runs headless.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comm/comm_port_enum.h"

class HalvBSLHost;
class HalvLog;
class QWidget;
class TfrmWeb;

namespace app {

class DialogService;

// The program's key in the settings store. A value that is missing or does not convert to the
// type asked for reads as nothing.
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  virtual std::optional<int32_t> ReadInt(const std::string& name) = 0;
  virtual std::optional<std::string> ReadString(const std::string& name) = 0;
  virtual void WriteInt(const std::string& name, int32_t value) = 0;
  virtual void WriteString(const std::string& name, const std::string& value) = 0;
  // Writes pending values out; false when the store could not be written (callers go on).
  virtual bool Flush() = 0;
};

// The comm ports present, as CommPortEnum gives them (same arguments, same results).
class PortSource {
 public:
  virtual ~PortSource() = default;
  virtual int Enumerate(HalvSerial* record, CommPortEntry* entries, int32_t* count,
                        uint8_t forceAll) = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary origin, wrapping at 2^32 (as HSMilliseconds).
  virtual uint32_t Milliseconds() = 0;
};

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Opens an http or https address in the user's browser; false when that failed or the address
  // has another scheme.
  virtual bool Open(const std::string& url) = 0;
};

// The version of the program file as the About text shows it.
struct FileVersion {
  bool hasResource = true;           // false: no version information at all (empty text)
  std::optional<std::string> value;  // none: information without the value ("Unknown")
};

// Texts that are settings of the build.
struct BuildTexts {
  std::string helpContact;    // the contact block closing the help text, no final line feed
  std::string aboutLastLine;  // the final line of the about text
  FileVersion fileVersion;
};

// Makes the one loader host; null in the environment makes the host with the built-in image.
using LoaderHostFactory = std::function<std::unique_ptr<HalvBSLHost>(HalvLog*)>;

// Makes the feedback form, owned by the main window; null in the environment makes the form that
// talks to the build's software host.
using FeedbackFormFactory = std::function<std::unique_ptr<TfrmWeb>(QWidget* owner)>;

struct AppEnvironment {
  std::vector<std::string> arguments;        // the command line after the program name
  SettingsStore* settings = nullptr;         // required
  std::optional<std::string> appDataFolder;  // the user's application-data folder, if there is one
  std::string programFolder;                 // the folder of the program file
  PortSource* ports = nullptr;               // required
  Clock* clock = nullptr;                    // required
  UrlOpener* urlOpener = nullptr;            // required
  DialogService* dialogs = nullptr;          // required
  BuildTexts build;
  LoaderHostFactory makeLoaderHost;
  FeedbackFormFactory makeFeedbackForm;
};

}  // namespace app
