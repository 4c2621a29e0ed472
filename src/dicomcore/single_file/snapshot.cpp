// Opening one file for editing: which real file is meant, what it holds,
// which of its elements may change, and whether a staged value may be kept.
#include <sys/stat.h>

#include <algorithm>
#include <new>
#include <system_error>

#include "dicomcore/engine/engine.h"
#include "dicomcore/rules/rules.h"
#include "dicomcore/single_file/single_file.h"

namespace tw {
namespace {

constexpr std::string_view kReasonStructure =
    "只读：仅支持已有的顶层标准文本标签；序列、数值、像素和结构标签不可修改";
constexpr std::string_view kReasonPartialValue = "只读：原值过长或无法完整解码，请勿用截断的预览值覆盖文件";

bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

}  // namespace

namespace detail {

Result<SingleFileSource> singleFileSource(std::string_view path) {
  if (blank(path)) return fail(ErrorCode::SingleFilePathInvalid);
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec || absolute.empty()) return fail(ErrorCode::SingleFilePathInvalid);

  struct stat st {};
  if (::lstat(absolute.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(ErrorCode::SingleFileNotRegular);

  // Only the directories are resolved: the final name was just seen to be a
  // regular file, and keeping it unresolved means a link put there later is
  // seen as a link (and refused) rather than followed.
  std::filesystem::path directory = std::filesystem::canonical(absolute.parent_path(), ec);
  if (ec) return fail(ErrorCode::SingleFilePathInaccessible);

  SingleFileSource source;
  source.path = directory / absolute.filename();
  source.identity.device = static_cast<std::uint64_t>(st.st_dev);
  source.identity.inode = static_cast<std::uint64_t>(st.st_ino);
  source.identity.mode = static_cast<unsigned>(st.st_mode);
  source.identity.owner = static_cast<unsigned>(st.st_uid);
  source.identity.group = static_cast<unsigned>(st.st_gid);
  source.identity.links = static_cast<std::uint64_t>(st.st_nlink);
  return source;
}

Status singleFileUnchanged(const std::filesystem::path& path, const SingleFileIdentity& identity,
                           std::string_view hash) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_dev) != identity.device ||
      static_cast<std::uint64_t>(st.st_ino) != identity.inode)
    return fail(ErrorCode::SingleFileReplaced);
  auto digest = fileHash(path);
  if (!digest || hash.empty() || *digest != hash) return fail(ErrorCode::SingleFileChanged);
  return {};
}

SingleFileEditSnapshot singleFileSnapshot(const std::filesystem::path& path, const Document& document,
                                          ByteView bytes) {
  SingleFileEditSnapshot snapshot;
  snapshot.Path = path.string();
  snapshot.SourceHash = hashBytes(bytes);
  snapshot.charset = document.charset;
  snapshot.Fields.reserve(document.elements.size());
  for (const Element& e : document.elements) {
    SingleFileEditField field;
    TagInfo info = tagInfo(e.tag);
    field.Tag = tagText(e.tag);
    field.Keyword = std::string(info.keyword);
    field.VR = std::string(e.vr.text());
    field.VM = std::string(tagVM(e.tag));
    field.Editable = editable(e.tag, field.VR) && field.VR == info.vr && info.keyword != "Unknown";
    if (!field.Editable) field.ReadOnlyReason = std::string(kReasonStructure);
    if (isTextVr(field.VR)) {
      DecodedText text = inspectDecodedTextValue(e.value, field.VR, document.charset);
      field.Value = std::move(text.text);
      // A value shown only in part, or as a byte summary, must never be
      // written back over the real one.
      if (text.truncated || !text.decoded) {
        field.Editable = false;
        field.ReadOnlyReason = std::string(kReasonPartialValue);
      }
    }
    snapshot.Fields.push_back(std::move(field));
  }
  return snapshot;
}

}  // namespace detail

Result<SingleFileEditSnapshot> OpenSingleFileEdit(std::string_view path) {
  try {
    auto source = detail::singleFileSource(path);
    if (!source) return std::unexpected(source.error());
    auto document = readDocument(source->path);
    if (!document) return std::unexpected(document.error());
    const ByteBuffer& bytes = *document->fileBytes;
    // The reader opened the path again; make sure it read the file that was
    // examined and not one put there in between.
    if (auto st = detail::singleFileUnchanged(source->path, source->identity, hashBytes(bytes)); !st)
      return std::unexpected(st.error());
    return detail::singleFileSnapshot(source->path, *document, bytes);
  } catch (...) {
    return fail(ErrorCode::SingleFileInternal);
  }
}

Status ValidateSingleFileValue(const SingleFileEditSnapshot* snapshot, std::string_view tag, std::string_view value) {
  if (!snapshot) return fail(ErrorCode::SingleFileNoSnapshot);
  auto parsed = parseTag(tag);
  if (!parsed) return fail(ErrorCode::SingleFileTagFormat);
  try {
    const std::string canonical = tagText(*parsed);
    auto field = std::find_if(snapshot->Fields.begin(), snapshot->Fields.end(),
                              [&](const SingleFileEditField& f) { return f.Tag == canonical; });
    if (field == snapshot->Fields.end()) return fail(ErrorCode::SingleFileTagAbsent, 0, *parsed);
    if (!field->Editable)
      return fail(field->ReadOnlyReason == kReasonPartialValue ? ErrorCode::SingleFileReadOnlyValue
                                                               : ErrorCode::SingleFileReadOnlyTag,
                  0, *parsed);
    Rule rule;
    rule.TargetTag = canonical;
    rule.Action = std::string(kActionSet);
    rule.Value = std::string(value);
    rule.VR = field->VR;
    if (auto st = Validate(rule); !st) return st;
    if (snapshot->charset != kUtf8Charset && hasNonAscii(value))
      return fail(ErrorCode::SingleFileNonAscii, 0, *parsed);
    return {};
  } catch (...) {
    return fail(ErrorCode::SingleFileInternal);
  }
}

}  // namespace tw
