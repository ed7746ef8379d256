// Builds the Debian package from the build tree, unpacks it into a scratch folder and runs
// the program it carries; lints the package with lintian when it is installed.
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/archive_writer.h"
#include "support/run.h"

namespace av {
namespace {

namespace fs = std::filesystem;
using testing_support::BinaryPath;
using testing_support::RunOptions;
using testing_support::RunProgram;
using testing_support::TempDir;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

// Runs a command, failing the test when it does not exit 0, and returns its output.
std::string Must(const std::vector<std::string>& argv) {
  RunOptions o;
  o.inherit_env = true;
  o.timeout_seconds = 300;
  auto r = RunProgram(argv, o);
  EXPECT_EQ(r.status, 0) << argv[0] << " " << argv[1] << ":\n" << r.out << r.err;
  return r.out;
}

// Builds the package with cpack into a fresh folder and returns the .deb's path, or "" after
// a failure of the calling test.
std::string BuildDeb() {
  const std::string cpack = testing_support::CpackPath();
  const std::string build = testing_support::BuildDir();

  const std::string out_dir = TempDir();
  Must({cpack, "-G", "DEB", "-B", out_dir, "--config", build + "/CPackConfig.cmake"});
  std::string deb;
  for (const auto& e : fs::directory_iterator(out_dir)) {
    if (e.path().extension() == ".deb") deb = e.path().string();
  }
  EXPECT_FALSE(deb.empty()) << "no .deb in " << out_dir;
  return deb;
}

// The path of `name` on PATH, or "" when it is not there.
std::string OnPath(const std::string& name) {
  std::istringstream dirs(Env("PATH"));
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path p = fs::path(dir) / name;
    if (!dir.empty() && access(p.c_str(), X_OK) == 0) return p.string();
  }
  return "";
}

TEST(Package, DebCarriesTheProgramItsManPageAndItsDependencies) {
  const std::string deb = BuildDeb();
  ASSERT_FALSE(deb.empty());

  // The package's version is the program's version: both come from one place.
  const std::string built_version = RunProgram({BinaryPath(), "--version"}).out;
  const std::string deb_version = Must({"dpkg-deb", "-f", deb, "Version"});
  EXPECT_EQ("audit-verify " + deb_version, built_version);

  // Depends is worked out from the linked libraries, not left empty.
  const std::string depends = Must({"dpkg-deb", "-f", deb, "Depends"});
  for (const char* lib : {"libc6", "libpq5", "libarchive13", "libssl3"}) {
    EXPECT_NE(depends.find(lib), std::string::npos) << lib << " missing from: " << depends;
  }

  const std::string root = TempDir();
  Must({"dpkg-deb", "-x", deb, root});
  EXPECT_TRUE(fs::exists(root + "/usr/share/man/man1/audit-verify.1.gz"));
  EXPECT_TRUE(fs::exists(root + "/usr/share/doc/audit-verify/copyright"));
  EXPECT_TRUE(fs::exists(root + "/usr/share/doc/audit-verify/report-format.md"));
  // The changelog's newest entry is the package's version: a version raised without an
  // entry fails here.
  const std::string changelog =
      Must({"gzip", "-dc", root + "/usr/share/doc/audit-verify/changelog.gz"});
  const std::string deb_number = deb_version.substr(0, deb_version.find('\n'));
  EXPECT_EQ(changelog.rfind("audit-verify (" + deb_number + ") ", 0), 0u) << changelog;
  // The developer tools stay out of the package.
  std::vector<std::string> programs;
  for (const auto& e : fs::directory_iterator(root + "/usr/bin")) {
    programs.push_back(e.path().filename().string());
  }
  EXPECT_EQ(programs, std::vector<std::string>{"audit-verify"});

  const std::string av = root + "/usr/bin/audit-verify";
  auto version = RunProgram({av, "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, built_version);

  // The packaged program verifies a demo archive against the demo key.
  testing_support::ArchivePlan plan;
  plan.segments = {4, 3, 5};
  const std::string dir = TempDir();
  const std::string archive = testing_support::WriteArchiveFile(plan, dir, "export.tar.gz");
  auto r = RunProgram({av, "--archive", archive, "--public-key", plan.manifest_key.PublicHex()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.rfind("VERIFIED: audit export " + plan.export_id + "\n", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "");
}

// lintian reports no error and no warning on the package: it has its changelog, a copyright
// notice, a stripped program, a compressed man page and md5sums.
TEST(Package, LintianFindsNoErrorOrWarning) {
  const std::string lintian = OnPath("lintian");
  if (lintian.empty())
    GTEST_SKIP() << "lintian is not installed (scripts/install-deps installs it)";
  const std::string deb = BuildDeb();
  ASSERT_FALSE(deb.empty());

  RunOptions o;
  o.inherit_env = true;
  o.timeout_seconds = 300;
  auto r = RunProgram({lintian, "--fail-on", "error,warning", deb}, o);
  std::vector<std::string> findings;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("E: ") || line.starts_with("W: ")) findings.push_back(line);
  }
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(findings, std::vector<std::string>{}) << r.out;
}

}  // namespace
}  // namespace av
