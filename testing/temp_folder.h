// A folder for unit tests that write files: made empty under /tmp (on Windows
// in the user's temporary folder) for the test and removed, with everything
// in it, when the test is done.
#ifndef PAGEPACK_TESTING_TEMP_FOLDER_H_
#define PAGEPACK_TESTING_TEMP_FOLDER_H_

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>

namespace pagepack {

class TempFolder {
 public:
  TempFolder() {
#ifdef _WIN32  // no mkdtemp: a folder of a new name in the user's temporary
               // folder
    std::error_code error;
    const std::filesystem::path base =
        std::filesystem::temp_directory_path(error);
    std::random_device random;
    for (int i = 0; i < 100 && path_.empty() && !error; ++i) {
      const std::filesystem::path folder =
          base / ("pagepack-test-" + std::to_string(random()));
      if (std::filesystem::create_directory(folder, error)) {
        path_ = folder.generic_string();
      }
    }
#else
    char pattern[] = "/tmp/pagepack-test-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
#endif
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;  // owns the folder
  TempFolder& operator=(const TempFolder&) = delete;

  // Empty when the folder could not be made.
  const std::string& path() const { return path_; }

  // The whole contents of the file at `name`; empty when it cannot be read.
  static std::string Read(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }

  // The number of entries in the folder, hidden ones included.
  size_t EntryCount() const {
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator(path_),
                      std::filesystem::directory_iterator()));
  }

 private:
  std::string path_;
};

}  // namespace pagepack

#endif  // PAGEPACK_TESTING_TEMP_FOLDER_H_
