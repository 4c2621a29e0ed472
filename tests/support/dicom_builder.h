// Byte fixtures for tests: build DICOM Part 10 files in code, one element per
// line, e.g.
//
//   auto file = DicomBuilder(kExplicit)
//       .el(0x00080060, "CS", "CT")        // Modality
//       .el(0x00100010, "PN", "Doe^John")  // Patient's Name
//       .bytes();
//
// The builder writes the preamble, "DICM", a file meta group (with its group
// length) and then the dataset elements in the order given. Nothing is
// checked or sorted: malformed files are built on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace tw::test {

using Bytes = std::vector<std::byte>;

inline constexpr std::string_view kImplicit = "1.2.840.10008.1.2";
inline constexpr std::string_view kExplicit = "1.2.840.10008.1.2.1";
inline constexpr std::string_view kJpegBaseline = "1.2.840.10008.1.2.4.50";
inline constexpr std::string_view kRle = "1.2.840.10008.1.2.5";

inline void put16(Bytes& b, std::uint16_t v) {
  b.push_back(std::byte(v & 0xFF));
  b.push_back(std::byte(v >> 8));
}
inline void put32(Bytes& b, std::uint32_t v) {
  put16(b, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(b, static_cast<std::uint16_t>(v >> 16));
}
// Little-endian 16-bit values, e.g. US or AT value bytes.
inline Bytes le16s(std::initializer_list<std::uint16_t> values) {
  Bytes b;
  for (auto v : values) put16(b, v);
  return b;
}
inline void putText(Bytes& b, std::string_view s) {
  for (char c : s) b.push_back(std::byte(static_cast<unsigned char>(c)));
}
inline Bytes toBytes(std::string_view s) {
  Bytes b;
  putText(b, s);
  return b;
}

inline bool isLongVr(std::string_view vr) {
  for (std::string_view v : {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "UC", "UR", "UT", "UN", "SV", "UV"})
    if (v == vr) return true;
  return false;
}

// One explicit-VR element with an explicit length (no padding added).
inline Bytes explicitEl(std::uint32_t tag, std::string_view vr, const Bytes& value,
                        std::uint32_t length = 0xFFFFFFFEu /* = value size */) {
  std::uint32_t len = length == 0xFFFFFFFEu ? static_cast<std::uint32_t>(value.size()) : length;
  Bytes b;
  put16(b, static_cast<std::uint16_t>(tag >> 16));
  put16(b, static_cast<std::uint16_t>(tag & 0xFFFF));
  putText(b, vr.substr(0, 2));
  if (isLongVr(vr)) {
    put16(b, 0);
    put32(b, len);
  } else {
    put16(b, static_cast<std::uint16_t>(len));
  }
  b.insert(b.end(), value.begin(), value.end());
  return b;
}

// One implicit-VR element (tag, 32-bit length, value).
inline Bytes implicitEl(std::uint32_t tag, const Bytes& value, std::uint32_t length = 0xFFFFFFFEu) {
  std::uint32_t len = length == 0xFFFFFFFEu ? static_cast<std::uint32_t>(value.size()) : length;
  Bytes b;
  put16(b, static_cast<std::uint16_t>(tag >> 16));
  put16(b, static_cast<std::uint16_t>(tag & 0xFFFF));
  put32(b, len);
  b.insert(b.end(), value.begin(), value.end());
  return b;
}

// Item / delimiter header (8 bytes) with the given length.
inline Bytes itemHeader(std::uint32_t tag, std::uint32_t length) {
  Bytes b;
  put16(b, static_cast<std::uint16_t>(tag >> 16));
  put16(b, static_cast<std::uint16_t>(tag & 0xFFFF));
  put32(b, length);
  return b;
}
inline Bytes item(const Bytes& content) { auto b = itemHeader(0xFFFEE000, static_cast<std::uint32_t>(content.size())); b.insert(b.end(), content.begin(), content.end()); return b; }
inline Bytes itemUndefined(const Bytes& content) {
  auto b = itemHeader(0xFFFEE000, 0xFFFFFFFF);
  b.insert(b.end(), content.begin(), content.end());
  auto d = itemHeader(0xFFFEE00D, 0);
  b.insert(b.end(), d.begin(), d.end());
  return b;
}
inline Bytes seqEnd() { return itemHeader(0xFFFEE0DD, 0); }

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Even-length text value: pads with NUL for UI, space otherwise.
inline Bytes padded(std::string_view vr, std::string_view text) {
  Bytes b = toBytes(text);
  if (b.size() % 2) b.push_back(vr == "UI" ? std::byte{0} : std::byte{' '});
  return b;
}

class DicomBuilder {
 public:
  explicit DicomBuilder(std::string_view syntax = kExplicit, bool withMeta = true)
      : syntax_(syntax), implicit_(syntax == kImplicit) {
    if (withMeta) {
      meta(0x00020001, "OB", Bytes{std::byte{0}, std::byte{1}});
      meta(0x00020002, "UI", padded("UI", "1.2.840.10008.5.1.4.1.1.2"));
      meta(0x00020003, "UI", padded("UI", "1.2.3.4.5.6.7"));
      meta(0x00020010, "UI", padded("UI", syntax));
    }
  }

  // A file meta element (always explicit VR).
  DicomBuilder& meta(std::uint32_t tag, std::string_view vr, const Bytes& value) {
    auto e = explicitEl(tag, vr, value);
    meta_.insert(meta_.end(), e.begin(), e.end());
    return *this;
  }
  // A dataset text element, padded to even length, in the file's encoding.
  DicomBuilder& el(std::uint32_t tag, std::string_view vr, std::string_view text) {
    return elBytes(tag, vr, padded(vr, text));
  }
  // A dataset element with raw value bytes, in the file's encoding.
  DicomBuilder& elBytes(std::uint32_t tag, std::string_view vr, const Bytes& value,
                        std::uint32_t length = 0xFFFFFFFEu) {
    auto e = implicit_ ? implicitEl(tag, value, length) : explicitEl(tag, vr, value, length);
    data_.insert(data_.end(), e.begin(), e.end());
    return *this;
  }
  // A sequence of undefined length holding the given item contents, each an
  // item of defined length.
  DicomBuilder& seq(std::uint32_t tag, std::initializer_list<Bytes> items) {
    Bytes content;
    for (const auto& it : items) {
      auto i = item(it);
      content.insert(content.end(), i.begin(), i.end());
    }
    auto e = seqEndTerminated(tag, content);
    data_.insert(data_.end(), e.begin(), e.end());
    return *this;
  }
  // Raw bytes appended to the dataset as they are.
  DicomBuilder& raw(const Bytes& b) {
    data_.insert(data_.end(), b.begin(), b.end());
    return *this;
  }
  // Encodes one element in this file's dataset encoding (for item contents).
  Bytes encode(std::uint32_t tag, std::string_view vr, std::string_view text) const {
    return implicit_ ? implicitEl(tag, padded(vr, text)) : explicitEl(tag, vr, padded(vr, text));
  }
  // Same with raw value bytes.
  Bytes encodeBytes(std::uint32_t tag, std::string_view vr, const Bytes& value) const {
    return implicit_ ? implicitEl(tag, value) : explicitEl(tag, vr, value);
  }
  // A sequence element of undefined length, in this file's encoding, for
  // nesting in item contents: each item of defined length, or of undefined
  // length when `undefinedItems`.
  Bytes sequence(std::uint32_t tag, std::initializer_list<Bytes> items, bool undefinedItems = false) const {
    Bytes content;
    for (const auto& it : items) {
      auto i = undefinedItems ? itemUndefined(it) : item(it);
      content.insert(content.end(), i.begin(), i.end());
    }
    return seqEndTerminated(tag, content);
  }
  // A sequence stored as UN of undefined length (as a file converted from
  // implicit VR without a dictionary carries it): its items are implicit VR
  // in either encoding, so `items` must be built with implicitEl.
  Bytes unSequence(std::uint32_t tag, std::initializer_list<Bytes> items) const {
    Bytes e = implicit_ ? implicitEl(tag, {}, 0xFFFFFFFF) : explicitEl(tag, "UN", {}, 0xFFFFFFFF);
    for (const auto& it : items) {
      auto i = item(it);
      e.insert(e.end(), i.begin(), i.end());
    }
    auto d = seqEnd();
    e.insert(e.end(), d.begin(), d.end());
    return e;
  }

  Bytes bytes() const {
    Bytes out(128, std::byte{0});
    putText(out, "DICM");
    auto gl = explicitEl(0x00020000, "UL", [&] { Bytes v; put32(v, static_cast<std::uint32_t>(meta_.size())); return v; }());
    out.insert(out.end(), gl.begin(), gl.end());
    out.insert(out.end(), meta_.begin(), meta_.end());
    out.insert(out.end(), data_.begin(), data_.end());
    return out;
  }

  bool implicit() const { return implicit_; }

 private:
  Bytes seqEndTerminated(std::uint32_t tag, const Bytes& content) const {
    Bytes e = implicit_ ? implicitEl(tag, {}, 0xFFFFFFFF) : explicitEl(tag, "SQ", {}, 0xFFFFFFFF);
    e.insert(e.end(), content.begin(), content.end());
    auto d = seqEnd();
    e.insert(e.end(), d.begin(), d.end());
    return e;
  }

  std::string syntax_;
  bool implicit_;
  Bytes meta_;
  Bytes data_;
};

inline void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes readFile(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return toBytes(s);
}

}  // namespace tw::test
