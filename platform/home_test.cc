/*
 * Checks HomeFolder's lookup order against fixed environments, each given as a map read through a
 * lambda, including the failure when only half of HOMEDRIVE and HOMEPATH is set.
 */
#include "platform/home.h"

#include <gtest/gtest.h>

#include <map>

namespace pagepack {
namespace {

TEST(HomeFolder, LookupOrder) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* want;  // nullptr for the failure
  };
  const Case cases[] = {
      {"home first",
       {{"HOME", "/h"},
        {"USERPROFILE", "C:\\u"},
        {"HOMEDRIVE", "D:"},
        {"HOMEPATH", "\\p"}},
       "/h"},
      {"profile next",
       {{"USERPROFILE", "C:\\u"}, {"HOMEDRIVE", "D:"}, {"HOMEPATH", "\\p"}},
       "C:\\u"},
      {"drive and path",
       {{"HOME", ""}, {"HOMEDRIVE", "D:"}, {"HOMEPATH", "\\p"}},
       "D:\\p"},
      {"drive alone", {{"HOMEDRIVE", "D:"}}, nullptr},
      {"path alone", {{"HOMEPATH", "\\p"}}, nullptr},
      {"nothing", {}, nullptr},
  };
  for (const Case& c : cases) {
    // A name missing from the map reads as empty, as EnvReader requires for an unset variable; the
    // "drive and path" case also shows that a HOME set to empty is skipped.
    auto env = [&](const char* name) {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    };
    auto home = HomeFolder(env);
    if (c.want == nullptr) {
      ASSERT_FALSE(home.has_value()) << c.name;
      EXPECT_EQ(home.error(), "HOMEDRIVE, HOMEPATH, or USERPROFILE are blank");
    } else {
      ASSERT_TRUE(home.has_value()) << c.name;
      EXPECT_EQ(*home, c.want) << c.name;
    }
  }
}

}  // namespace
}  // namespace pagepack
