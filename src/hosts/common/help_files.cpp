/*
 * Maps the help chooser's button captions to languages and their help files under the working
 * folder, and reads a chosen file. ChooseHelp hands out a path only when a regular file, not a
 * symbolic link, sits there; ReadHelpFile turns any read failure into nothing.
 */
#include "hosts/common/help_files.hpp"

#include <exception>
#include <system_error>

#include "base/safe_file.hpp"

namespace talvero {

std::optional<HelpLanguage> HelpLanguageOfCaption(std::string_view caption) {
  if (caption == "EN") {
    return HelpLanguage::English;
  }
  if (caption == "RU") {
    return HelpLanguage::Russian;
  }
  return std::nullopt;
}

std::filesystem::path HelpFilePath(HelpLanguage language) {
  return language == HelpLanguage::English ? "Resources/corvane.chm" : "Resources/corvane_ru.chm";
}

HelpChoice ChooseHelp(HelpLanguage language, const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / HelpFilePath(language);
  // Only a regular file is handed out: a link in its place could name any file.
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error))) {
    return {std::nullopt, "Help file is missing."};
  }
  return {file, {}};
}

std::optional<std::string> ReadHelpFile(const std::filesystem::path& file) {
  try {
    return ReadRegularFile(file);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace talvero
