// A folder for unit tests that write files: made empty under /tmp for the
// test and removed, with everything in it, when the test is done.
#ifndef PAGEPACK_TESTING_TEMP_FOLDER_H_
#define PAGEPACK_TESTING_TEMP_FOLDER_H_

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace pagepack {

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/pagepack-test-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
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
