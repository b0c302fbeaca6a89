// Finds the user's home folder, the default folder for result files.
#ifndef PAGEPACK_PLATFORM_HOME_H_
#define PAGEPACK_PLATFORM_HOME_H_

#include <expected>
#include <functional>
#include <string>

namespace pagepack {

// Reads one environment variable; an unset variable reads as empty.
using EnvReader = std::function<std::string(const char* name)>;

// The process environment.
std::string ReadProcessEnv(const char* name);

// The first that is not empty of: HOME; USERPROFILE; HOMEDRIVE followed by
// HOMEPATH, when both are non-empty. Fails with "HOMEDRIVE, HOMEPATH, or
// USERPROFILE are blank" otherwise.
std::expected<std::string, std::string> HomeFolder(
    const EnvReader& env = ReadProcessEnv);

}  // namespace pagepack

#endif  // PAGEPACK_PLATFORM_HOME_H_
