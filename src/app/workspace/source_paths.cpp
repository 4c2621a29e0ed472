/*
 * Turns each item the user supplies into one absolute local path, then hands the list to the
 * engine for scanning. normalizeSourcePath tries readings in a fixed order: a file: URL, the
 * literal text with "~" and macOS file references resolved, the text without quotes, the text
 * without backslashes. The last two count only when the result exists on disk. readSourcePaths
 * stops at the first bad item and scans only after every item has passed. The helpers keep no
 * state; the home directory and the file references come from the context.
 */
#include "app/workspace/source_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <unordered_set>

namespace tw::app {
namespace {

constexpr std::string_view kFileReferencePrefix = "/.file/id=";

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent escapes decoded; nullopt for a "%" not followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Two characters have to follow the percent sign: "%41" tests 2 >= 3 and goes on, while "%4"
    // tests 2 >= 2 and is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // One raw byte per escape: "%E4" gives 14 * 16 + 4 = 228. Multi-byte UTF-8 characters come
    // back together as their bytes are appended in turn.
    out.push_back(char(high * 16 + low));
    i += 2;
  }
  return out;
}

// Percent-escapes what a URL path cannot hold literally.
std::string escapeUrlPath(std::string_view path) {
  // The percent sign is not kept, so a name containing "%20" becomes "%2520" and decodes back to
  // itself. "?" and "#" are escaped too, as they would otherwise end the URL's path.
  static constexpr std::string_view kKept = "-_.~$&+,/:;=@";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : path) {
    // Unsigned, so that a byte of 0x80 or above gives a table index from 0 to 15 in the shift
    // below, not a negative one.
    const auto c = static_cast<unsigned char>(ch);
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || kKept.find(ch) != std::string_view::npos) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// stat follows symbolic links, so a dangling link counts as missing, as does a path stat cannot
// reach.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

const std::string kRefused = "请使用本机文件地址";

}  // namespace

sourcePathContext systemSourcePaths() {
  sourcePathContext context;
  context.home = []() -> std::optional<std::string> {
    const char* home = std::getenv("HOME");
    if (home == nullptr) return std::nullopt;
    return std::string(home);
  };
  // The context only borrows this object, which has to outlive every use of the context.
  context.references = &systemFileReferences();
  return context;
}

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  // Views into the argument, so nothing is copied until the parts are joined.
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    const std::size_t slash = path.find('/', i);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view part = path.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // "a/../../b" pushes and pops "a", keeps the second ".." because nothing is left to cancel,
      // and ends as "../b". Under a root the surplus ".." is dropped, so "/../b" becomes "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  if (out.empty()) return ".";
  return out;
}

std::string absolutePath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return cleanPath(path);
  std::string base;
  // With a null buffer getcwd allocates the result itself, which is why it is copied and then
  // freed.
  if (char* cwd = ::getcwd(nullptr, 0)) {
    base = cwd;
    std::free(cwd);
  } else {
    return cleanPath(path);
  }
  return cleanPath(base + "/" + std::string(path));
}

AppResult<std::string> decodeFileUrl(std::string_view text) {
  // The caller has checked the scheme; what follows it decides the rest.
  std::string_view rest = text.substr(5);
  for (char c : rest) {
    // Control characters make the URL invalid.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::unexpected(kRefused);
  }
  // Tested on the undecoded text, so a file name may still hold these characters as "%23" or
  // "%3F".
  if (rest.find('#') != std::string_view::npos || rest.find('?') != std::string_view::npos) {
    return std::unexpected(kRefused);
  }
  if (!rest.empty() && rest.front() != '/') return std::unexpected(kRefused);  // opaque: "file:name"
  std::string_view rawPath = rest;
  // An empty authority and "localhost" both mean this machine. With no slash after the authority
  // the path stays empty, and the absolute-path test at the end refuses it.
  if (rest.starts_with("//")) {
    const std::string_view afterSlashes = rest.substr(2);
    const std::size_t slash = afterSlashes.find('/');
    const std::string_view authority = afterSlashes.substr(0, slash);
    rawPath = slash == std::string_view::npos ? std::string_view() : afterSlashes.substr(slash);
    if (authority.find('@') != std::string_view::npos) return std::unexpected(kRefused);
    auto host = percentDecode(authority);
    if (!host) return std::unexpected(kRefused);
    if (!host->empty() && !equalsIgnoringCase(*host, "localhost")) return std::unexpected(kRefused);
  }
  auto path = percentDecode(rawPath);
  // A NUL written as "%00" appears only after decoding, so the control-character loop above cannot
  // catch it.
  if (!path || path->find('\0') != std::string::npos) return std::unexpected(kRefused);
  if (path->empty() || path->front() != '/') return std::unexpected(std::string("文件地址必须包含绝对路径"));
  return *path;
}

AppResult<std::string> expandSourceHome(std::string_view text, const sourcePathContext& context) {
  // "~name/x" is not expanded and passes through as an ordinary relative path.
  if (text != "~" && !text.starts_with("~/")) return std::string(text);
  std::optional<std::string> home = context.home ? context.home() : std::nullopt;
  if (!home || home->empty()) return std::unexpected(std::string("无法确定用户目录，请拖入文件夹或使用绝对路径"));
  if (text == "~") return *home;
  std::string joined = *home;
  if (joined.back() != '/') joined.push_back('/');
  joined.append(text.substr(2));
  return cleanPath(joined);
}

AppResult<std::string> resolveNativeSourcePath(std::string_view path, FileReferences& references) {
  if (path.size() < kFileReferencePrefix.size() || !path.starts_with(kFileReferencePrefix)) {
    return std::string(path);
  }
  // The references have to load successfully before resolve is used.
  if (auto loaded = references.load(); !loaded) return std::unexpected(loaded.error());
  const std::optional<std::string> resolved = references.resolve("file://" + escapeUrlPath(path));
  if (!resolved) return std::unexpected(std::string("macOS 文件引用无效，请在 Finder 中重新拖入"));
  // A result that still carries the reference prefix was not turned into a real path, so it is
  // refused like an empty or relative one.
  if (resolved->empty() || resolved->front() != '/' || resolved->find('\0') != std::string::npos ||
      resolved->starts_with(kFileReferencePrefix)) {
    return std::unexpected(std::string("macOS 文件引用已失效，请在 Finder 中重新拖入或使用选择文件夹"));
  }
  return *resolved;
}

AppResult<std::string> normalizeSourcePath(std::string_view text, const sourcePathContext& context) {
  FileReferences& references = context.references ? *context.references : systemFileReferences();
  if (text.empty() || text.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string("文件路径为空或含无效字符"));
  }
  // Comes before the "://" test, which would otherwise refuse a file URL as something remote. URLs
  // get no quote or backslash treatment and no existence check.
  if (text.size() >= 5 && equalsIgnoringCase(text.substr(0, 5), "file:")) {
    auto path = decodeFileUrl(text);
    if (!path) return path;
    return resolveNativeSourcePath(cleanPath(*path), references);
  }
  if (text.find("://") != std::string_view::npos) {
    return std::unexpected(std::string("仅支持本机 DICOM 文件或文件夹"));
  }

  auto expanded = expandSourceHome(text, context);
  if (!expanded) return expanded;
  auto resolved = resolveNativeSourcePath(*expanded, references);
  if (!resolved) return resolved;
  // The literal reading wins when it exists, so a file whose name really contains quotes or
  // backslashes is still found.
  if (exists(*resolved)) return absolutePath(*resolved);

  // What a shell or a terminal pastes: the path in quotes...
  std::string candidate(text);
  // The length test keeps a lone quote from serving as both ends, where size - 2 would wrap
  // around.
  if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"') && text.back() == text.front()) {
    candidate = std::string(text.substr(1, text.size() - 2));
    if (auto inner = expandSourceHome(candidate, context); inner && exists(*inner)) return absolutePath(*inner);
  }
  // ...or with its spaces and other characters escaped by backslashes.
  if (candidate.find('\\') != std::string::npos) {
    std::string unescaped;
    unescaped.reserve(candidate.size());
    bool escaping = false;
    for (char c : candidate) {
      if (c == '\\' && !escaping) {
        escaping = true;
        continue;
      }
      unescaped.push_back(c);
      escaping = false;
    }
    // A backslash at the very end has nothing to escape, so that reading is discarded.
    if (!escaping) {
      if (auto inner = expandSourceHome(unescaped, context); inner && exists(*inner)) return absolutePath(*inner);
    }
  }
  // A path that does not exist goes to the scan, which reports it.
  return absolutePath(*resolved);
}

ImportResult readSourcePaths(const std::vector<std::string>& items, const EngineOperations& engine,
                                           const jobControl& control, const sourcePathContext& context) {
  std::vector<std::string> paths;
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto path = normalizeSourcePath(items[i], context);
    if (!path) return std::unexpected(importFailure{"第 " + std::to_string(i + 1) + " 个输入路径无效：" + path.error()});
    // The set takes its copy before the move, and first occurrences keep their input order. "/a/b"
    // and "/a/./b" count as duplicates because both arrive here cleaned.
    if (seen.insert(*path).second) paths.push_back(std::move(*path));
  }
  // Checked after the paths, so a bad path is reported even when the engine is not ready.
  if (!engine.scan || !engine.commonTags) return std::unexpected(importFailure{"导入窗口尚未就绪"});
  auto summary = engine.scan(paths, control);
  // The second value tells a cancelled scan apart from a failed one.
  if (!summary) return std::unexpected(importFailure{summary.error().text(), summary.error().code == ErrorCode::Cancelled});
  importedSources imported;
  imported.scan = fromEngine(*summary);
  // The common tags are looked up by the scan's own ID, so the scan has to come first.
  auto tags = engine.commonTags(imported.scan.ScanID);
  if (!tags) return std::unexpected(importFailure{tags.error().text(), tags.error().code == ErrorCode::Cancelled});
  imported.tags = fromEngine(*tags);
  return imported;
}

}  // namespace tw::app
