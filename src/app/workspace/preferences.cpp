/*
 * Finds, reads and writes the small JSON document that remembers the output directory. The path is
 * worked out from the environment, and the reader and writer take it as a parameter. Both hold the
 * directory to validDirectory, but reading gives an empty string when nothing was saved, while
 * writing refuses an empty one. Writing makes the folders first and then replaces the file through
 * the durable layer. Failures come back as message text.
 */
#include "app/workspace/preferences.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "dicomcore/durable/durable.h"

namespace tw::app {
namespace {

using nlohmann::json;

bool validDirectory(std::string_view directory) {
  // The empty test guards front(), which needs a character. Empty passes because the reader uses
  // it for "nothing saved".
  return directory.size() <= kMaxOutputDirectoryBytes && (directory.empty() || directory.front() == '/');
}

std::string parentOf(const std::string& path) {
  // "/a/b" gives "/a", "/a" gives "/" and "a" gives ".".
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// mkdir -p with 0700 for every folder it has to make; folders that already
// exist keep their permissions.
bool makeFolders(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (errno != ENOENT) return false;
  const std::string parent = parentOf(dir);
  // "/" and "." are their own parents, which ends the recursion.
  if (parent != dir && !makeFolders(parent)) return false;
  if (::mkdir(dir.c_str(), 0700) == 0) return true;
  // Another process may make the folder between stat and mkdir; that counts as success if it
  // really is a directory.
  return errno == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

AppResult<std::string> outputPreferencesPath() {
  std::string base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An empty variable counts as unset and falls back to HOME, whereas a relative path is an error.
  if (xdg != nullptr && *xdg != '\0') {
    if (xdg[0] != '/') return std::unexpected(std::string("path in $XDG_CONFIG_HOME is relative"));
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
      return std::unexpected(std::string("neither $XDG_CONFIG_HOME nor $HOME are defined"));
    }
    base = std::string(home) + "/.config";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/tag-wright/preferences.json";
}

AppResult<std::string> readOutputPreferences(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is the normal state before the first save, not a failure.
    if (errno == ENOENT) return std::string();
    return std::unexpected(std::string("无法读取已保存的输出目录，请重新选择"));
  }
  std::string text;
  // The buffer size is also the limit: no more than kMaxPreferencesBytes are read.
  text.resize(kMaxPreferencesBytes);
  std::size_t have = 0;
  bool readFailed = false;
  // One read may return fewer bytes than asked for, so it repeats until end of file or a full
  // buffer; an interrupted call is tried again.
  while (have < text.size()) {
    const ssize_t n = ::read(fd, text.data() + have, text.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      readFailed = true;
      break;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // A read error part-way is reported as an undecodable document, as the
  // decoder would see a truncated value.
  text.resize(have);
  const std::string unreadable = "输出目录设置无法读取，请重新选择";
  const std::string invalid = "输出目录设置无效，请重新选择";
  if (readFailed) return std::unexpected(unreadable);

  // Decode exactly one JSON value, then require nothing but white space.
  std::istringstream in(text);
  json value;
  try {
    in >> value;
  } catch (const std::exception&) {
    return std::unexpected(unreadable);
  }
  std::string directory;
  if (value.is_object()) {
    const auto it = value.find("outputDirectory");
    // A missing or null entry leaves the directory empty, the same answer as for a missing file.
    if (it != value.end() && !it->is_null()) {
      if (!it->is_string()) return std::unexpected(unreadable);
      directory = it->get<std::string>();
    }
  } else if (!value.is_null()) {
    // Only an object (or null, which decodes to nothing) fits the record.
    return std::unexpected(unreadable);
  }
  // Extraction stops after the first value and leaves the rest in the stream: a final line break
  // passes, a second "{}" is invalid.
  for (int c = in.get(); c != std::char_traits<char>::eof(); c = in.get()) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return std::unexpected(invalid);
  }
  if (!validDirectory(directory)) return std::unexpected(invalid);
  return directory;
}

AppStatus writeOutputPreferences(const std::string& path, std::string_view directory) {
  if (directory.empty() || !validDirectory(directory)) {
    return std::unexpected(std::string("请选择完整的输出目录路径"));
  }
  std::string bytes;
  // dump() throws when the directory is not valid UTF-8, which a POSIX path need not be.
  try {
    json record = json::object();
    record["outputDirectory"] = std::string(directory);
    bytes = record.dump(2);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  const std::string folder = parentOf(path);
  // Must come before the write, which needs an existing folder for its temporary file.
  if (!makeFolders(folder)) return std::unexpected(std::string("无法创建输出目录设置文件"));

  // Staged as ".preferences-*.tmp" (0600), written, synced, closed, renamed
  // over the file, and the folder synced; the temporary name never stays.
  auto written = tw::durable::writeFile(tw::durable::realFileSystem(), path, ".preferences-*.tmp",
                                        tw::asBytes(bytes), tw::durable::Commit::Rename, 0600, false);
  if (written) return {};
  switch (written.error().step) {
    case tw::durable::Step::Write: return std::unexpected(std::string("无法写入输出目录设置"));
    case tw::durable::Step::Sync:
    case tw::durable::Step::FolderSync: return std::unexpected(std::string("无法同步输出目录设置"));
    case tw::durable::Step::Close: return std::unexpected(std::string("无法关闭输出目录设置文件"));
    case tw::durable::Step::Commit: return std::unexpected(std::string("无法更新输出目录设置"));
    default: return std::unexpected(std::string("无法保存输出目录设置"));
  }
}

}  // namespace tw::app
