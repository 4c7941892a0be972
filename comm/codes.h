// The shared result codes of the device library, the instrument protocol and the loader host.
#pragma once

namespace halv {
constexpr int kNotSupported = -1;      // by this device; refused by the loader; corrupt firmware
constexpr int kNoSuchPort = -2;
constexpr int kNoPermission = -3;      // no permission to open the port
constexpr int kPortInUse = -5;
constexpr int kNeverOpened = -6;
constexpr int kMissingArgument = -10;
constexpr int kOutOfRange = -11;
constexpr int kSettingRefused = -12;
constexpr int kNotForThisType = -13;
constexpr int kNoConnection = -20;
constexpr int kNoAnswer = -21;         // no answer at all, port closed, read or write failed
constexpr int kNoAnswersAfterTries = -22;
constexpr int kRadioModemFailed = -23;
constexpr int kLoginRefused = -25;
constexpr int kUnexpectedReply = -30;
constexpr int kEmptyAnswer = -31;
constexpr int kEchoes = -32;
constexpr int kRelayRequired = -33;
constexpr int kDeviceRejected = -34;   // "ERROR", "?" or "Unsupported"
constexpr int kPartialSuccess = -35;
constexpr int kNoName = -36;
constexpr int kIdentityMismatch = -37;
constexpr int kCancelled = -40;
constexpr int kNoRadio = -45;
constexpr int kOutOfMemory = -60;
constexpr int kDataMemoryBroken = -65;
constexpr int kLoaderActive = -80;
constexpr int kLoaderWaiting = -81;
constexpr int kBadTiText = -100;
constexpr int kImageDamaged = -101;
constexpr int kLoaderUnreachable = -110;
constexpr int kNoWorkingLoader = -112;
constexpr int kUnsupportedDevice = -120;
constexpr int kWrongInstrument = -121;
constexpr int kBatteriesLow = -130;
}  // namespace halv
