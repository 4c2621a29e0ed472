// The tags more than one unit reads by name.
#pragma once

#include <cstdint>

#include "dicomcore/base/bytes.h"

namespace tw {

constexpr Tag kTransferSyntaxUID = 0x00020010;
constexpr Tag kSpecificCharacterSet = 0x00080005;

// Image structure, read by the preview, the renderers and the
// compressed-frame decoder.
constexpr Tag kSamplesPerPixel = 0x00280002;
constexpr Tag kPhotometric = 0x00280004;
constexpr Tag kPlanarConfiguration = 0x00280006;
constexpr Tag kNumberOfFrames = 0x00280008;
constexpr Tag kRows = 0x00280010;
constexpr Tag kColumns = 0x00280011;
constexpr Tag kBitsAllocated = 0x00280100;
constexpr Tag kBitsStored = 0x00280101;
constexpr Tag kHighBit = 0x00280102;
constexpr Tag kPixelRepresentation = 0x00280103;
constexpr Tag kPixelData = 0x7FE00010;

// Item and delimiter tags of sequences and encapsulated pixel data.
constexpr Tag kItem = 0xFFFEE000;
constexpr Tag kItemDelimitation = 0xFFFEE00D;
constexpr Tag kSequenceDelimitation = 0xFFFEE0DD;

}  // namespace tw
