/*
 * Picks the user's home folder from environment variables read through a passed-in reader, trying
 * three sources in turn, so that tests can supply a fixed map.
 */
#include "platform/home.h"

#include <cstdlib>

namespace pagepack {

#ifndef _WIN32  // Windows reads its environment wide: home_win.cc
std::string ReadProcessEnv(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}
#endif

std::expected<std::string, std::string> HomeFolder(const EnvReader& env) {
  if (std::string home = env("HOME"); !home.empty()) return home;
  if (std::string profile = env("USERPROFILE"); !profile.empty()) {
    return profile;
  }
  std::string drive = env("HOMEDRIVE");
  std::string path = env("HOMEPATH");
  // A drive or a path alone falls through to the failure.
  if (!drive.empty() && !path.empty()) return drive + path;
  return std::unexpected(
      std::string("HOMEDRIVE, HOMEPATH, or USERPROFILE are blank"));
}

}  // namespace pagepack
