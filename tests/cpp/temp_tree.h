// TempTree: a fresh directory under the system's temporary directory for one
// test, removed with everything in it when the object goes. Files are written
// by path relative to the root; parent directories are made on the way.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace tessellon::testing {

class TempTree {
 public:
  TempTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessellon-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr) << "mkdtemp failed";
    root_ = pattern;
  }
  ~TempTree() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path operator/(std::string_view rel) const { return root_ / rel; }

  // Writes `bytes` to root/rel exactly as given; returns the full path.
  std::filesystem::path write(std::string_view rel, std::string_view bytes) const {
    std::filesystem::path p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out.good()) << p;
    return p;
  }

  std::filesystem::path mkdir(std::string_view rel) const {
    std::filesystem::path p = root_ / rel;
    std::filesystem::create_directories(p);
    return p;
  }

  // A symbolic link at root/rel pointing to `target` (taken as given).
  std::filesystem::path symlink(const std::filesystem::path& target, std::string_view rel) const {
    std::filesystem::path p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::filesystem::create_symlink(target, p);
    return p;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace tessellon::testing
