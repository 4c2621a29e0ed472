// Opening one file for editing: which real file is meant, what it holds,
// which of its elements may change, and whether a staged value may be kept.
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <new>
#include <system_error>

#include "dicomcore/base/digest.h"
#include "dicomcore/charset/charset.h"
#include "dicomcore/rules/rules.h"
#include "dicomcore/single_file/single_file.h"

namespace tw {
namespace {

// Opens one file for an edit session, then judges staged values against what was read.
// OpenSingleFileEdit resolves the path and notes the file's identity, reads the document, confirms
// by identity and hash that the same file was read, and turns its elements into a snapshot of
// fields. A field first gets a verdict from its tag and VR, which a text value shown only in part
// overrides. ValidateSingleFileValue needs such a snapshot and trusts its verdicts, so it speaks
// for the file as it was when opened.
constexpr std::string_view kReasonStructure =
    "只读：仅支持已有的顶层标准文本标签；序列、数值、像素和结构标签不可修改";
// Doubles as a marker: ValidateSingleFileValue compares a field's ReadOnlyReason with this text to
// tell an unreadable value from a locked tag, so both places must share the constant.
constexpr std::string_view kReasonPartialValue = "只读：原值过长或无法完整解码，请勿用截断的预览值覆盖文件";

// An empty string counts as blank, because all_of holds for an empty range. The range from tab to
// carriage return also takes in line feed, vertical tab and form feed.
bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// The caller keeps at + size inside bytes and size at 8 or less, since a larger shift would be
// undefined. Bytes 34 12 give 0x34 | 0x12 << 8 = 0x1234.
std::uint64_t littleEndian(ByteView bytes, std::size_t at, std::size_t size) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < size; ++i) v |= std::uint64_t(std::to_integer<unsigned>(bytes[at + i])) << (8 * i);
  return v;
}

// What a read-only field of another VR holds, as the tag viewers show it:
// numbers as numbers, tags as (GGGG,EEEE), everything else as a byte
// summary. Without it those fields would read "空值", which they are not.
// The file is little endian (the reader accepts no other).
std::string nonTextValue(const Element& e, std::string_view vr) {
  TypedValue typed;
  typed.tag = e.tag;
  typed.vr = std::string(vr);
  typed.length = static_cast<std::uint32_t>(e.value.size());
  const ByteView v = e.value;
  auto integers = [&](std::size_t size, bool isSigned) {
    typed.kind = ParsedKind::Integers;
    for (std::size_t at = 0; at + size <= v.size(); at += size) {
      const std::uint64_t u = littleEndian(v, at, size);
      if (!isSigned) {
        // Only an unsigned 64-bit number can exceed what int64_t holds, so it gets a list of its
        // own; narrower unsigned values fit the signed list unchanged.
        if (size == 8) {
          typed.unsignedIntegers.push_back(u);
        } else {
          typed.integers.push_back(static_cast<std::int64_t>(u));
        }
      } else if (size == 2) {
        // Narrowing to the stored width first restores the sign: bytes FF FF arrive as 65535 and
        // become -1, where a direct cast to 64 bits would keep 65535.
        typed.integers.push_back(static_cast<std::int16_t>(u));
      } else if (size == 4) {
        typed.integers.push_back(static_cast<std::int32_t>(u));
      } else {
        typed.integers.push_back(static_cast<std::int64_t>(u));
      }
    }
  };
  // Pixel tags are tested before the VR, so pixel data is not listed as numbers whatever VR it
  // carries.
  if (e.tag == 0x7FE00010 || e.tag == 0x7FE00008 || e.tag == 0x7FE00009) {
    typed.kind = ParsedKind::PixelData;
  } else if (vr == "AT") {
    if (auto text = detail::attributeTagsValue(v)) return std::move(text->text);
    return rawTextFallback(v, "二进制").text;
  } else if (vr == "US" && v.size() % 2 == 0) {
    integers(2, false);
  } else if (vr == "SS" && v.size() % 2 == 0) {
    integers(2, true);
  } else if (vr == "UL" && v.size() % 4 == 0) {
    integers(4, false);
  } else if (vr == "SL" && v.size() % 4 == 0) {
    integers(4, true);
  } else if (vr == "UV" && v.size() % 8 == 0) {
    integers(8, false);
  } else if (vr == "SV" && v.size() % 8 == 0) {
    integers(8, true);
  } else if ((vr == "FL" && v.size() % 4 == 0) || (vr == "FD" && v.size() % 8 == 0)) {
    typed.kind = ParsedKind::Floats;
    const std::size_t size = vr == "FL" ? 4 : 8;
    for (std::size_t at = 0; at + size <= v.size(); at += size) {
      const std::uint64_t u = littleEndian(v, at, size);
      if (size == 4) {
        // The bits are reinterpreted, not converted: bytes 00 00 80 3F form 0x3F800000, which is
        // 1.0.
        typed.floats.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(u)));
      } else {
        typed.floats.push_back(std::bit_cast<double>(u));
      }
    }
  } else if (vr == "SQ") {
    return "Sequence";
  } else {
    typed.kind = ParsedKind::Bytes;
    // The full size is kept beside a head cut at kMaxDumpBytes, so the real length is not lost
    // with the cut.
    typed.byteCount = v.size();
    typed.byteHead.assign(v.begin(), v.begin() + std::ptrdiff_t(std::min(v.size(), kMaxDumpBytes)));
  }
  return tagDisplayValue(typed).text;
}

}  // namespace

namespace detail {

Result<SingleFileSource> singleFileSource(std::string_view path) {
  if (blank(path)) return fail(ErrorCode::SingleFilePathInvalid);
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec || absolute.empty()) return fail(ErrorCode::SingleFilePathInvalid);

  // lstat reports on a link itself, so a link fails the regular-file test just as a folder does.
  struct stat st {};
  if (::lstat(absolute.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(ErrorCode::SingleFileNotRegular);

  // Only the directories are resolved: the final name was just seen to be a
  // regular file, and keeping it unresolved means a link put there later is
  // seen as a link (and refused) rather than followed.
  std::filesystem::path directory = std::filesystem::canonical(absolute.parent_path(), ec);
  if (ec) return fail(ErrorCode::SingleFilePathInaccessible);

  SingleFileSource source;
  source.path = directory / absolute.filename();
  // Device and inode together say which file this is; singleFileUnchanged compares only these two
  // of the recorded facts.
  source.identity.device = static_cast<std::uint64_t>(st.st_dev);
  source.identity.inode = static_cast<std::uint64_t>(st.st_ino);
  source.identity.mode = static_cast<unsigned>(st.st_mode);
  source.identity.owner = static_cast<unsigned>(st.st_uid);
  source.identity.group = static_cast<unsigned>(st.st_gid);
  source.identity.links = static_cast<std::uint64_t>(st.st_nlink);
  return source;
}

// Identity catches another file moved to the same path, and the hash catches the same file
// rewritten in place. An empty hash or a file that cannot be hashed counts as changed.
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
    // The file's VR must also agree with the dictionary's: a known text tag stored as UN stays
    // read-only.
    field.Editable = editable(e.tag, field.VR) && field.VR == info.vr && info.keyword != "Unknown";
    if (!field.Editable) field.ReadOnlyReason = std::string(kReasonStructure);
    if (isTextVr(field.VR)) {
      DecodedText text = inspectDecodedTextValue(e.value, field.VR, document.charset);
      field.Value = std::move(text.text);
      // A value shown only in part, or as a byte summary, must never be
      // written back over the real one.
      if (text.truncated || !text.decoded) {
        // This replaces the structural reason too, so a field locked on both grounds reports the
        // partial value.
        field.Editable = false;
        field.ReadOnlyReason = std::string(kReasonPartialValue);
      }
    } else {
      field.Value = nonTextValue(e, field.VR);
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
    // These are the bytes the reader parsed; hashing them and comparing with the path's present
    // content ties the snapshot to the file on disk.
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
    // Fields hold tags as tagText writes them, so the input is brought to the same form before the
    // exact comparison.
    const std::string canonical = tagText(*parsed);
    auto field = std::find_if(snapshot->Fields.begin(), snapshot->Fields.end(),
                              [&](const SingleFileEditField& f) { return f.Tag == canonical; });
    if (field == snapshot->Fields.end()) return fail(ErrorCode::SingleFileTagAbsent, 0, *parsed);
    if (!field->Editable)
      return fail(field->ReadOnlyReason == kReasonPartialValue ? ErrorCode::SingleFileReadOnlyValue
                                                               : ErrorCode::SingleFileReadOnlyTag,
                  0, *parsed);
    // Posing the value as a "set" rule applies the same checks a rule gets, under the VR the file
    // holds.
    Rule rule;
    rule.TargetTag = canonical;
    rule.Action = std::string(kActionSet);
    rule.Value = std::string(value);
    rule.VR = field->VR;
    if (auto st = Validate(rule); !st) return st;
    // Only success matters here and the encoded copy is dropped. A Chinese name staged for a
    // Latin-1 file is refused at this step.
    std::string encoded(value);
    if (auto st = encodeTextValue(encoded, field->VR, snapshot->charset, ErrorCode::SingleFileCharsetUnencodable,
                                  *parsed);
        !st)
      return st;
    return {};
  } catch (...) {
    return fail(ErrorCode::SingleFileInternal);
  }
}

}  // namespace tw
