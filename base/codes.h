// The shared result codes of every layer: the platform layer, the device library, the instrument
// protocol, the loader host, the web client and the updater. No dependencies, so that every layer
// can include it. Greater than 0 is success, 0 is "nothing happened", below 0 one of these.
#pragma once

namespace halv {
constexpr int kNotSupported = -1;  // by this device; refused by the loader; corrupt firmware
constexpr int kNoSuchPort = -2;
constexpr int kNoPermission = -3;  // no permission to open the port
constexpr int kPortInUse = -5;
constexpr int kNeverOpened = -6;
constexpr int kMissingArgument = -10;
constexpr int kOutOfRange = -11;
constexpr int kSettingRefused = -12;
constexpr int kNotForThisType = -13;
constexpr int kFirmwareFileRead = -16;  // a read error while a TI-Text file is loaded
constexpr int kNoConnection = -20;
constexpr int kNoAnswer = -21;  // no answer at all, port closed, read or write failed
constexpr int kNoAnswersAfterTries = -22;
constexpr int kRadioModemFailed = -23;
constexpr int kLoginRefused = -25;
constexpr int kUnexpectedReply = -30;
constexpr int kEmptyAnswer = -31;
constexpr int kEchoes = -32;
constexpr int kRelayRequired = -33;
constexpr int kDeviceRejected = -34;  // "ERROR", "?" or "Unsupported"
constexpr int kPartialSuccess = -35;
constexpr int kNoName = -36;
constexpr int kIdentityMismatch = -37;
constexpr int kCancelled = -40;
constexpr int kNoRadio = -45;
// Device-name rules.
constexpr int kNameControlChar = -50;  // control character, space, DEL or 0xFF
constexpr int kNameForbiddenChar = -51;
constexpr int kNameReserved = -52;
constexpr int kNameMissing = -53;
constexpr int kNameTooLong = -54;
constexpr int kNameHighChar = -56;  // a character in 0x80..0xFE
constexpr int kOutOfMemory = -60;
constexpr int kDataMemoryBroken = -65;
constexpr int kSensorFirmwareCorrupt = -66;
constexpr int kLoaderActive = -80;
constexpr int kLoaderWaiting = -81;
constexpr int kSensorNoLoader = -82;
constexpr int kBadTiText = -100;
constexpr int kImageDamaged = -101;
constexpr int kSettingsFileMissing = -102;
// The firmware image would write where the connected instrument has no flash to erase and write.
constexpr int kImageDoesNotFit = -103;
// The firmware image would fit, but its reset vector starts nothing it writes: the new firmware
// would not run, and only the loader would be left.
constexpr int kImageCannotStart = -104;
constexpr int kSettingsFileDenied = -105;
constexpr int kSettingsFileBadHandle = -106;
constexpr int kSettingsFileHeld = -107;     // another run of the updater holds the settings file
constexpr int kSettingsFileChanged = -108;  // the settings file is no longer the one this run wrote
constexpr int kLoaderUnreachable = -110;
constexpr int kNoWorkingLoader = -112;
constexpr int kUnsupportedDevice = -120;
constexpr int kWrongInstrument = -121;
constexpr int kBatteriesLow = -130;
constexpr int kFeedbackNotSent = -1000;
constexpr int kVersionServiceUnreachable = -1001;
constexpr int kVersionReplyUnreadable = -1002;
}  // namespace halv
