// InspectFile and the row builder: pairs the raw walk with the conformant
// parser's reading, level by level, and refuses the file on any
// disagreement rather than show a list one reader alone produced.
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dicomcore/inspect/inspect.h"

namespace tw {
namespace {

bool blank(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
  return true;
}

std::string pixelDataText(std::size_t length) {
  return "像素数据 · " + std::to_string(length) + " 字节（不展开）";
}

// Whether the items of this sequence element are implicit VR: those of the
// file's implicit levels, and always those of a UN of undefined length.
Result<bool> itemsImplicit(const Element& raw, bool implicit) {
  if (implicit) return true;
  auto h = header(raw.raw, 0, false);
  if (!h) return std::unexpected(h.error());
  return isImplicitUndefinedUN(h->vr, h->length);
}

// Reads the whole file into one buffer of the size its status gave. The
// end is confirmed with a one-byte probe into a side buffer, so the common
// case never reallocates (and so never copies) the pixel data; a file that
// grew since its status was taken is read on, up to one byte past the
// limit, so growth past it is caught.
Result<ByteBuffer> readForInspection(const std::filesystem::path& path) {
  auto bytes = readWholeFile(path, kMaxFileSize);
  if (bytes) return std::move(*bytes);
  switch (bytes.error()) {
    case FileReadFailure::Open:
      return fail(ErrorCode::InspectOpen);
    case FileReadFailure::NotRegular:
      return fail(ErrorCode::ReadNotRegular);
    case FileReadFailure::Status:
    case FileReadFailure::TooLarge:
      return fail(ErrorCode::InspectFileStatus);
    case FileReadFailure::Read:
    case FileReadFailure::Cancelled:
      break;
  }
  return fail(ErrorCode::InspectRead);
}

}  // namespace

Status appendTagRows(TagPreview& preview, std::span<const ParsedElement> parsed, std::span<const Element> raw,
                     std::string_view charset, int pixelRepresentation, bool implicit, std::string_view prefix,
                     int depth) {
  if (depth > kMaxDepth) return fail(ErrorCode::InspectNesting);
  if (parsed.size() != raw.size()) return fail(ErrorCode::InspectCountMismatch);

  // This level's context; a level without these elements keeps its caller's.
  std::string levelCharset(charset);
  int levelPixelRepresentation = pixelRepresentation;
  for (const Element& e : raw) {
    if (e.tag == kSpecificCharacterSet) {
      levelCharset = std::string(trimTrailingSpaceNul(asText(e.value)));
    } else if (e.tag == 0x00280103) {
      levelPixelRepresentation = -1;
      if (e.value.size() == 2) {
        unsigned v = std::to_integer<unsigned>(e.value[0]) | (std::to_integer<unsigned>(e.value[1]) << 8);
        if (v == 0 || v == 1) levelPixelRepresentation = static_cast<int>(v);
      }
    }
  }

  for (std::size_t i = 0; i < raw.size(); ++i) {
    const ParsedElement& p = parsed[i];
    const Element& r = raw[i];
    if (!p.hasValue || !p.node) return fail(ErrorCode::InspectInvalidElement, 0, r.tag);
    if (r.tag != p.tag) return fail(ErrorCode::InspectOrderMismatch, 0, r.tag);
    if (preview.Rows.size() >= kMaxElements) return fail(ErrorCode::InspectTooManyRows, 0, r.tag);

    TagValue row;
    row.Tag = tagText(r.tag);
    row.Path.reserve(prefix.size() + row.Tag.size());
    row.Path.append(prefix);
    row.Path.append(row.Tag);
    TagInfo info = tagInfo(r.tag);
    row.Keyword = std::string(info.keyword);
    row.VR = std::string(p.vr.empty() ? info.vr : p.vr);
    row.Depth = depth;

    if (p.kind == ParsedKind::Sequence) {
      auto nestedImplicit = itemsImplicit(r, implicit);
      if (!nestedImplicit) return std::unexpected(nestedImplicit.error());
      auto items = inspectSequenceItems(r.value, *nestedImplicit, depth + 1);
      if (!items) return std::unexpected(items.error());
      if (items->size() != p.items.size()) return fail(ErrorCode::InspectItemMismatch, 0, r.tag);
      row.Value = "Sequence · " + std::to_string(items->size()) + " 项";
      std::string path = row.Path;
      preview.Rows.push_back(std::move(row));
      for (std::size_t k = 0; k < items->size(); ++k) {
        const ParsedItem& item = p.items[k];
        if (!item.present) return fail(ErrorCode::InspectInvalidItem, 0, r.tag);
        std::string itemPrefix = path + "[" + std::to_string(k + 1) + "]/";
        auto st = appendTagRows(preview, item.elements, (*items)[k], levelCharset, levelPixelRepresentation,
                                *nestedImplicit, itemPrefix, depth + 1);
        if (!st) return st;
      }
      continue;
    }

    if (r.tag == kPixelData) {
      row.Value = pixelDataText(r.value.size());
    } else if (isTextVr(row.VR)) {
      DecodedText t = inspectDecodedTextValue(r.value, row.VR, levelCharset);
      row.Value = std::move(t.text);
      row.Truncated = t.truncated;
    } else if (row.VR == "AT") {
      auto t = detail::attributeTagsValue(r.value);
      if (!t) return std::unexpected(Error{t.error().code, 0, r.tag});
      row.Value = std::move(t->text);
      row.Truncated = t->truncated;
    } else if (implicit && ambiguousSignedVR(r.tag)) {
      auto t = detail::ambiguousSignedValue(r.value, r.tag, levelPixelRepresentation, row.VR);
      if (!t) return std::unexpected(Error{t.error().code, 0, r.tag});
      row.Value = std::move(t->text);
      row.Truncated = t->truncated;
    } else {
      auto typed = detail::typedValueOf(p);
      if (!typed) return std::unexpected(typed.error());
      DisplayText t = tagDisplayValue(*typed);
      row.Value = std::move(t.text);
      row.Truncated = t.truncated;
    }
    preview.Rows.push_back(std::move(row));
  }
  return {};
}

Result<TagPreview> inspectBytes(ByteView bytes, std::string_view path) {
  try {
    if (bytes.size() < 132 || std::memcmp(bytes.data() + 128, "DICM", 4) != 0)
      return fail(ErrorCode::InspectMissingDicm);
    auto raw = inspectRawElements(bytes.subspan(132), false, true, 0);
    if (!raw) return std::unexpected(raw.error());
    PreflightBudget budget;
    if (auto st = budget.check(raw->elements, raw->implicit, true, 0); !st) return std::unexpected(st.error());
    auto parsed = detail::parseConformant(bytes);
    if (!parsed) return std::unexpected(parsed.error());

    TagPreview preview;
    preview.Path = std::string(path);
    preview.FileName = std::filesystem::path(preview.Path).filename().string();
    preview.Rows.reserve(raw->elements.size());
    auto st = appendTagRows(preview, parsed->elements, raw->elements, "", -1, raw->implicit, "", 0);
    if (!st) return std::unexpected(st.error());
    return preview;
  } catch (...) {
    return fail(ErrorCode::InspectFault);
  }
}

Result<TagPreview> InspectFile(std::string_view path) {
  try {
    if (blank(path)) return fail(ErrorCode::InspectPath);
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), ec);
    if (ec || absolute.empty()) return fail(ErrorCode::InspectPath);

    auto bytes = readForInspection(absolute);
    if (!bytes) return std::unexpected(bytes.error());
    return inspectBytes(*bytes, absolute.string());
  } catch (...) {
    return fail(ErrorCode::InspectFault);
  }
}

}  // namespace tw
