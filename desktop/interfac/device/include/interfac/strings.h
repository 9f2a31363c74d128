// The connection utility's string table: each text by its number. Empty for a number it lacks.
#pragma once

namespace interfac_strings {
// Numbers 245, 246, 261, 274 and 275 are taken too, by the installation's messages in
// installation.h, so a new text needs a number outside both sets.
inline constexpr int kOrvalis = 231;
inline constexpr int kTransferComplete = 117;
inline constexpr int kTransferCancelled = 144;
inline constexpr int kProblemConnecting = 230;
inline constexpr int kNotInstalled = 268;
// From here to 243 the ids run in pairs, dialog title then refusal, as DownloadKind's titleId and
// invalidMessageId take them: 232 with 233 for wafer configurations.
inline constexpr int kSelectWaferConfigs = 232;
inline constexpr int kInvalidWaferConfig = 233;
inline constexpr int kSelectTestDefinitions = 234;
inline constexpr int kInvalidTestDefinition = 235;
inline constexpr int kSelectOhmFiles = 236;
inline constexpr int kInvalidOhmFile = 237;
inline constexpr int kSelectCalibrationFiles = 238;
inline constexpr int kInvalidCalibrationFile = 239;
inline constexpr int kSelectUserList = 240;
inline constexpr int kInvalidUserList = 241;
inline constexpr int kSelectSystemList = 242;
inline constexpr int kInvalidSystemList = 243;
inline constexpr int kFileTransferError = 226;
inline constexpr int kNameYourFile = 248;
inline constexpr int kNoDataFiles = 249;
inline constexpr int kNoFileDialog = 250;
// These four follow PrepareRetrieval's kinds 0 to 3: kind 2, the user list, goes with 271.
inline constexpr int kNoTestResults = 269;
inline constexpr int kNoCalCheckResults = 270;
inline constexpr int kNoUserList = 271;
inline constexpr int kNoSystemList = 272;
}  // namespace interfac_strings

// Installation code -1 has no text here; its message is kDirectoryAccessFailure.
const char* InterfacString(int id);
