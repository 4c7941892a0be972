// Files the tests write and read back: whole-file reads and writes, and per-test names in a folder
// of the test program's own, so that runs in two checkouts never share a file.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace testsupport {

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
  return static_cast<bool>(f);
}

// The temporary files of writes of the file at path that are still beside it ("<name>.tmp...").
inline std::vector<std::string> TemporariesBeside(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path p(path);
  const std::string stem = p.filename().string() + ".tmp";
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(p.parent_path(), ec))
    if (e.path().filename().string().compare(0, stem.size(), stem) == 0)
      found.push_back(e.path().string());
  return found;
}

// Suite and test name of the running test, fit for a file name.
inline std::string TestName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string n = std::string(info->test_suite_name()) + "_" + info->name();
  for (char& c : n)
    if (c == '/') c = '_';
  return n;
}

// The test program's own folder in the temporary folder, named by its process id; removed at the
// end of a run in which every test passed, kept for a look otherwise.
inline const std::string& ProcessFolder() {
  static const std::string dir = [] {
    std::string d = ::testing::TempDir() + "halv_tests_" + std::to_string(getpid());
    std::error_code ignored;
    std::filesystem::create_directories(d, ignored);
    return d;
  }();
  return dir;
}

class ProcessFolderCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    std::error_code ignored;
    if (::testing::UnitTest::GetInstance()->Passed())
      std::filesystem::remove_all(ProcessFolder(), ignored);
  }
};
inline const bool kProcessFolderCleanupRegistered =
    (::testing::AddGlobalTestEnvironment(new ProcessFolderCleanup), true);

// <process folder>/<area>_<suite>_<test><suffix>
inline std::string TempPath(const std::string& area, const std::string& suffix) {
  return ProcessFolder() + "/" + area + "_" + TestName() + suffix;
}

// A fresh folder of its own in the temporary folder, removed with all it holds when it goes.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "halv_") {
    std::string tmpl = ::testing::TempDir() + prefix + "XXXXXX";
    if (mkdtemp(tmpl.data())) dir_ = tmpl;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Dir() const { return dir_; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

inline size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

}  // namespace testsupport
