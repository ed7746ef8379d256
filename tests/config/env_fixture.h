// A test fixture for code that reads the process environment and the working directory:
// each test starts without any SORRELBAY_* variable, in a fresh empty working directory,
// and everything is put back afterwards (variables a test or a `.env` file added are
// removed, changed ones restored).
#ifndef AUDIT_VERIFY_TESTS_CONFIG_ENV_FIXTURE_H_
#define AUDIT_VERIFY_TESTS_CONFIG_ENV_FIXTURE_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "support/run.h"

extern char** environ;

namespace av::config_test {

// The whole process environment, restored on destruction.
class EnvSnapshot {
 public:
  EnvSnapshot() {
    for (char** e = environ; *e != nullptr; ++e) {
      std::string kv = *e;
      size_t eq = kv.find('=');
      saved_[kv.substr(0, eq)] = eq == std::string::npos ? "" : kv.substr(eq + 1);
    }
  }
  ~EnvSnapshot() {
    std::map<std::string, std::string> now;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string kv = *e;
      now[kv.substr(0, kv.find('='))] = "";
    }
    for (const auto& [name, unused] : now) {
      if (!saved_.contains(name)) ::unsetenv(name.c_str());
    }
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  EnvSnapshot(const EnvSnapshot&) = delete;
  EnvSnapshot& operator=(const EnvSnapshot&) = delete;

 private:
  std::map<std::string, std::string> saved_;
};

class EnvTest : public testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string> ours;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string kv = *e;
      if (kv.starts_with("SORRELBAY_")) ours.push_back(kv.substr(0, kv.find('=')));
    }
    for (const auto& name : ours) ::unsetenv(name.c_str());
    old_cwd_ = std::filesystem::current_path();
    dir_ = testing_support::TempDir();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override { std::filesystem::current_path(old_cwd_); }

  static void Set(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  // Sets the two variables every loadable configuration needs.
  static void SetMinimal() {
    Set("SORRELBAY_DATABASE_URL", "postgres://verifier@db.internal/sorrelbay");
    Set("SORRELBAY_SECRET_KEY", std::string(32, 'k'));
  }

  // Writes `text` to `name` in the test's working directory; returns its path.
  std::string Write(const std::string& name, const std::string& text) const {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::string dir_;

 private:
  EnvSnapshot env_;
  std::filesystem::path old_cwd_;
};

}  // namespace av::config_test

#endif  // AUDIT_VERIFY_TESTS_CONFIG_ENV_FIXTURE_H_
