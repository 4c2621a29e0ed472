// Small image files built in code for the preview tests.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dicomcore/document/document.h"
#include "dicomcore/error/error.h"
#include "support/dicom_builder.h"

namespace tw::test {

inline Bytes u16(std::initializer_list<std::uint16_t> values) {
  Bytes b;
  for (auto v : values) put16(b, v);
  return b;
}

inline Bytes words(const std::vector<std::uint16_t>& values) {
  Bytes b;
  for (auto v : values) put16(b, v);
  return b;
}

inline Bytes octets(const std::vector<std::uint8_t>& values) {
  Bytes b;
  for (auto v : values) b.push_back(std::byte(v));
  return b;
}

// A dataset kept sorted by tag, so tests can add, replace and remove single
// elements of a base image and still get a well-formed file.
class ImageFile {
 public:
  explicit ImageFile(std::string_view syntax = kExplicit) : syntax_(syntax) {}

  ImageFile& set(Tag tag, std::string_view vr, Bytes value) {
    elements_[tag] = {std::string(vr), std::move(value)};
    return *this;
  }
  ImageFile& text(Tag tag, std::string_view vr, std::string_view value) { return set(tag, vr, padded(vr, value)); }
  ImageFile& us(Tag tag, std::uint16_t v) { return set(tag, "US", u16({v})); }
  ImageFile& erase(Tag tag) {
    elements_.erase(tag);
    return *this;
  }
  ImageFile& raw(Tag tag, Bytes encodedElement) {
    raws_[tag] = std::move(encodedElement);
    return *this;
  }

  Bytes bytes() const {
    DicomBuilder b(syntax_);
    auto e = elements_.begin();
    auto r = raws_.begin();
    while (e != elements_.end() || r != raws_.end()) {
      if (r == raws_.end() || (e != elements_.end() && e->first < r->first)) {
        b.elBytes(e->first, e->second.first, e->second.second);
        ++e;
      } else {
        b.raw(r->second);
        ++r;
      }
    }
    return b.bytes();
  }

  const std::string& syntax() const { return syntax_; }
  // The same dataset under another transfer syntax.
  ImageFile withSyntax(std::string_view syntax) const {
    ImageFile f(*this);
    f.syntax_ = syntax;
    return f;
  }

 private:
  std::string syntax_;
  std::map<Tag, std::pair<std::string, Bytes>> elements_;
  std::map<Tag, Bytes> raws_;  // already encoded (encapsulated Pixel Data)
};

// A single-frame MONOCHROME2 image with the given samples (8 or 16 bits).
inline ImageFile monoImage(std::uint16_t rows, std::uint16_t columns, std::uint16_t bitsAllocated,
                           const std::vector<std::uint16_t>& samples) {
  ImageFile f;
  f.text(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.7")  // SOP Class UID
      .text(0x00080018, "UI", "1.2.3.4.5.6.7")           // SOP Instance UID
      .us(0x00280002, 1)                                 // Samples per Pixel
      .text(0x00280004, "CS", "MONOCHROME2")             // Photometric Interpretation
      .us(0x00280010, rows)                              // Rows
      .us(0x00280011, columns)                           // Columns
      .us(0x00280100, bitsAllocated)                     // Bits Allocated
      .us(0x00280101, bitsAllocated)                     // Bits Stored
      .us(0x00280102, bitsAllocated - 1)                 // High Bit
      .us(0x00280103, 0);                                // Pixel Representation
  Bytes pixels;
  for (auto s : samples) {
    if (bitsAllocated == 8)
      pixels.push_back(std::byte(static_cast<unsigned char>(s)));
    else
      put16(pixels, s);
  }
  if (pixels.size() % 2) pixels.push_back(std::byte{0});
  f.set(kPixelData, bitsAllocated == 8 ? "OB" : "OW", pixels);  // Pixel Data
  return f;
}

// A single-frame colour image, samples already in the file's layout.
inline ImageFile colorImage(std::uint16_t rows, std::uint16_t columns, std::string_view photometric,
                            std::uint16_t planar, std::uint16_t bitsAllocated, const std::vector<std::uint16_t>& samples) {
  ImageFile f = monoImage(rows, columns, bitsAllocated, samples);
  f.us(0x00280002, 3)                          // Samples per Pixel
      .text(0x00280004, "CS", photometric)     // Photometric Interpretation
      .us(0x00280006, planar);                 // Planar Configuration
  return f;
}

inline Result<Document> parse(const ImageFile& f) {
  return parseDocument(std::make_shared<const ByteBuffer>(f.bytes()));
}

inline std::vector<std::uint8_t> ramp8() {
  std::vector<std::uint8_t> v(256);
  for (int i = 0; i < 256; ++i) v[i] = static_cast<std::uint8_t>(i);
  return v;
}

#define EXPECT_TW_ERROR(result, expectedCode, expectedMessage)                                \
  do {                                                                                        \
    const auto& r_ = (result);                                                                \
    ASSERT_FALSE(r_.has_value()) << "expected " << ::tw::codeName(expectedCode);              \
    EXPECT_EQ(::tw::codeName(r_.error().code), ::tw::codeName(expectedCode));                 \
    EXPECT_EQ(r_.error().message(), std::string_view(expectedMessage));                       \
  } while (0)

}  // namespace tw::test
