#include "state/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/file.h"

namespace av::state {
namespace {

// The directory holding `path`: the part before its last slash, "/" for a file at the top,
// "." for a bare name.
std::string Directory(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Writes all of `data` to `fd`.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Flushes the directory `dir` to disk, so that a rename inside it survives a crash.
bool SyncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  int e = errno;
  ::close(fd);
  errno = e;
  return ok;
}

}  // namespace

base::Result<std::optional<Document>> Load(const std::string& path) {
  auto text = base::ReadTrustedFile(path, kStateFileLimit, base::Links::kRefuse);
  if (!text) {
    if (text.error().Is(base::kFileNotFound)) return std::nullopt;
    return base::Fail(text.error());
  }
  auto doc = Decode(*text);
  if (!doc) return base::Fail(doc.error().Wrap(path));
  return std::optional<Document>(std::move(*doc));
}

base::Status Save(const std::string& path, const Document& doc,
                  const std::function<void(SaveStage)>& at_stage) {
  // Renaming over a link would replace the link and leave its target stale.
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return base::Fail(path + ": is a symbolic link; give the path of the file itself");
  }
  auto text = Encode(doc);
  if (!text) return base::Fail(text.error().Wrap(path));
  auto stage = [&](SaveStage s) {
    if (at_stage) at_stage(s);
  };
  auto fail = [&](std::string_view step) {
    return base::Fail(path + ": write: " + std::string(step) + ": " + std::strerror(errno));
  };

  // mkstemp creates the file with mode 0600 whatever the umask.
  std::string temp = path + ".tmp-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail("create temporary file");
  auto abandon = [&](std::string_view step) {
    auto err = fail(step);
    ::close(fd);
    ::unlink(temp.c_str());
    return err;
  };
  if (!WriteAll(fd, *text)) return abandon("write temporary file");
  stage(SaveStage::kTempWritten);
  if (::fsync(fd) != 0) return abandon("sync temporary file");
  stage(SaveStage::kTempSynced);
  if (::close(fd) != 0) {
    auto err = fail("close temporary file");
    ::unlink(temp.c_str());
    return err;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    auto err = fail("rename");
    ::unlink(temp.c_str());
    return err;
  }
  stage(SaveStage::kRenamed);
  if (!SyncDirectory(Directory(path))) return fail("sync directory");
  return base::Ok();
}

}  // namespace av::state
