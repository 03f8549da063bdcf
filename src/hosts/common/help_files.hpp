#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace talvero {

// The buttons of the help chooser.
enum class HelpLanguage { English, Russian };

// "EN" and "RU", the buttons' captions; nothing for any other text.
std::optional<HelpLanguage> HelpLanguageOfCaption(std::string_view caption);

// Below the working folder.
std::filesystem::path HelpFilePath(HelpLanguage language);

// What the chooser does for a button (a symbolic link in the file's place is
// no help file): hand the file to the operator and
// close, or say "Help file is missing." and stay open.
struct HelpChoice {
  std::optional<std::filesystem::path> file;
  std::string message;  // when there is no file
};

// folder stands for the working folder the help paths are relative to.
HelpChoice ChooseHelp(HelpLanguage language, const std::filesystem::path& folder = {});

// The bytes of a chosen help file, served to the page: read only as a
// regular file reached without a symbolic link (neither the file nor a
// folder of a relative path), so a link put in its place after the choice is
// not served either. Nothing when it cannot be so read.
std::optional<std::string> ReadHelpFile(const std::filesystem::path& file);

}  // namespace talvero
