// The command line: the two options, their listing and the parser's
// complaints, written by hand so that every text is exactly the tool's own.
// A word of the command line or the program's name that a text echoes has
// its control bytes escaped (see EscapeControlBytes).
//
// Syntax: an option has one or two leading dashes and takes its value after
// "=" or from the next word, even one beginning with a dash. Parsing stops
// at the first word that is not an option, at a lone "-", or after "--";
// the remaining words are ignored. A word that asks for help in the system's
// own way (IsSystemHelpWord: "/?" on Windows) is taken as -h.
#ifndef PAGEPACK_DRIVER_OPTIONS_H_
#define PAGEPACK_DRIVER_OPTIONS_H_

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace pagepack {

struct Options {
  std::string url;     // the page to save; empty when not given
  std::string target;  // the folder for the result file
};

// A command line the parser refuses, or a request for help.
struct OptionError {
  std::string text;  // for standard error, ending in the generic usage
  int status = 2;
};

// Parses `args` (the words after the program name). `program` names the
// program in the generic usage "Usage of %s:"; `home` is the default of
// -target. A -target the system cannot take as a folder (FolderMistake) is
// refused: "The target folder 'FOLDER' " and why.
std::expected<Options, OptionError> ParseOptions(
    std::string_view program, const std::vector<std::string>& args,
    const std::string& home);

// The option listing, options sorted by name, each as "  -NAME string" and
// "    \tHELP", HELP followed by " (default \"...\")" when the default is
// not empty.
std::string OptionListing(const std::string& home);

// "Usage: %s -url [URL] [-target [TARGET]]\n" followed by the listing.
std::string UsageText(std::string_view program, const std::string& home);

// `text` in double quotes with backslash and double quote escaped and other
// unprintable characters written as escapes (\n, \t, \x01, \u00a0, ...);
// bytes that are not valid UTF-8 become \xNN.
std::string QuoteForListing(std::string_view text);

}  // namespace pagepack

#endif  // PAGEPACK_DRIVER_OPTIONS_H_
