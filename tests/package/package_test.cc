// Builds the Debian package from the build tree, unpacks it into a scratch folder and runs
// the program it carries.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/archive_writer.h"
#include "support/run.h"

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

TEST(Package, DebCarriesTheProgramItsManPageAndItsDependencies) {
  const std::string cpack = Env("AV_CPACK");
  const std::string build = Env("AV_BUILD_DIR");
  ASSERT_FALSE(cpack.empty());
  ASSERT_FALSE(build.empty());

  const std::string out_dir = TempDir();
  Must({cpack, "-G", "DEB", "-B", out_dir, "--config", build + "/CPackConfig.cmake"});
  std::string deb;
  for (const auto& e : fs::directory_iterator(out_dir)) {
    if (e.path().extension() == ".deb") deb = e.path().string();
  }
  ASSERT_FALSE(deb.empty()) << "no .deb in " << out_dir;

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
  auto r = RunProgram(
      {av, "--archive", archive, "--public-key", plan.manifest_key.PublicHex()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.rfind("VERIFIED: audit export " + plan.export_id + "\n", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "");
}

}  // namespace
