// The one place the preview touches DCMTK's decoders (dcmjpeg, dcmjpls and
// dcmdata's RLE decoder).
#include <bit>
#include <cstring>
#include <mutex>
#include <new>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dcvrcs.h>
#include <dcmtk/dcmdata/dcvris.h>
#include <dcmtk/dcmdata/dcvrus.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>

#include "dicomcore/compressed/frame_plan.h"
#include "dicomcore/document/conformant_gate.h"

static_assert(std::endian::native == std::endian::little,
              "decoded samples are handed on in the host's byte order, which must be little endian");

namespace tw::detail {
namespace {

std::once_flag gRegisterOnce;

void registerDecoders() {
  configureDcmtkOnce();
  // JPEG (dcmjpeg). Colour is converted to RGB exactly when the file says
  // its samples are YCbCr; dcmjpeg's true-lossless decoder never converts.
  // Decoded colour is always interleaved, whatever the SOP class suggests:
  // the caller restores the file's own Planar Configuration.
  DJDecoderRegistration::registerCodecs(EDC_photometricInterpretation, EUC_never, EPC_colorByPixel,
                                        /*predictor6WorkaroundEnable=*/OFFalse,
                                        /*cornellWorkaroundEnable=*/OFFalse,
                                        /*pForceSingleFragmentPerFrame=*/OFFalse);
  // JPEG-LS (dcmjpls). The frame handed over is exactly one frame in one
  // fragment, so the offset table is never needed.
  DJLSDecoderRegistration::registerCodecs(EJLSUC_never, EJLSPC_colorByPixel,
                                          /*ignoreOffsetTable=*/OFTrue,
                                          /*forceSingleFragmentPerFrame=*/OFFalse);
  // RLE (dcmdata): segments in the standard's byte order.
  DcmRLEDecoderRegistration::registerCodecs(/*pCreateSOPInstanceUID=*/OFFalse,
                                            /*pReverseDecompressionByteOrder=*/OFFalse);
}

E_TransferSyntax xferOf(std::string_view syntax) {
  return DcmXfer(std::string(syntax).c_str()).getXfer();
}

// Copies one image-structure element into the DCMTK dataset with the VR the
// dictionary gives it. Absent elements stay absent.
OFCondition putUS(DcmDataset& ds, const Document& doc, Tag tag) {
  auto raw = doc.rawValue(tag);
  if (!raw) return EC_Normal;
  std::vector<Uint16> words(raw->size() / 2);
  if (!words.empty()) std::memcpy(words.data(), raw->data(), words.size() * 2);
  auto* e = new DcmUnsignedShort(DcmTag(groupOf(tag), elementOf(tag), EVR_US));
  OFCondition c = e->putUint16Array(words.data(), static_cast<unsigned long>(words.size()));
  if (c.good()) c = ds.insert(e, OFTrue);
  if (c.bad()) delete e;
  return c;
}

template <class Element>
OFCondition putText(DcmDataset& ds, Tag tag, DcmEVR vr, std::string_view text) {
  auto* e = new Element(DcmTag(groupOf(tag), elementOf(tag), vr));
  OFCondition c = e->putString(text.data(), static_cast<Uint32>(text.size()));
  if (c.good()) c = ds.insert(e, OFTrue);
  if (c.bad()) delete e;
  return c;
}

// The decoder's metadata: the image-structure elements of the document in
// their usual order, with Number of Frames 1 (only one frame is handed over)
// and no Extended Offset Table.
OFCondition putMetadata(DcmDataset& ds, const Document& doc) {
  OFCondition c = EC_Normal;
  for (Tag tag : {Tag{0x00280010}, Tag{0x00280011}, Tag{0x00280002}}) {
    if (c.good()) c = putUS(ds, doc, tag);
  }
  if (c.good() && doc.find(0x00280004)) {
    auto raw = doc.rawValue(0x00280004);
    c = putText<DcmCodeString>(ds, 0x00280004, EVR_CS, trimTrailingSpaceNul(asText(*raw)));
  }
  if (c.good()) c = putUS(ds, doc, 0x00280006);
  if (c.good()) c = putText<DcmIntegerString>(ds, 0x00280008, EVR_IS, "1");
  for (Tag tag : {Tag{0x00280100}, Tag{0x00280101}, Tag{0x00280102}, Tag{0x00280103}}) {
    if (c.good()) c = putUS(ds, doc, tag);
  }
  return c;
}

std::uint16_t us(DcmDataset& ds, const DcmTagKey& key) {
  Uint16 v = 0;
  (void)ds.findAndGetUint16(key, v);
  return v;
}

}  // namespace

bool previewDecodersReady() noexcept {
  try {
    std::call_once(gRegisterOnce, registerDecoders);
    return DcmCodecList::canChangeCoding(EXS_JPEGProcess1, EXS_LittleEndianExplicit) &&
           DcmCodecList::canChangeCoding(EXS_JPEGLSLossless, EXS_LittleEndianExplicit) &&
           DcmCodecList::canChangeCoding(EXS_RLELossless, EXS_LittleEndianExplicit);
  } catch (...) {
    return false;
  }
}

bool hasPreviewDecoder(std::string_view syntax) noexcept {
  try {
    E_TransferSyntax xfer = xferOf(syntax);
    if (xfer == EXS_Unknown || !DcmXfer(xfer).isEncapsulated()) return false;
    return DcmCodecList::canChangeCoding(xfer, EXS_LittleEndianExplicit);
  } catch (...) {
    return false;
  }
}

Result<DecodedFrame> decodeFrame(const Document& doc, ByteView frame) noexcept {
  try {
    E_TransferSyntax xfer = xferOf(doc.syntax);
    if (xfer == EXS_Unknown) return fail(ErrorCode::CompressedDecodeMismatch);

    DcmDataset ds;
    if (putMetadata(ds, doc).bad()) return fail(ErrorCode::CompressedDecodeFault);

    // No native data, an empty offset table and one fragment holding the
    // whole frame.
    auto* sequence = new DcmPixelSequence(DcmTag(DCM_PixelData, EVR_OB));
    sequence->insert(new DcmPixelItem(DcmTag(DCM_Item, EVR_OB)));
    auto* fragment = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
    sequence->insert(fragment);
    if (fragment->putUint8Array(reinterpret_cast<const Uint8*>(frame.data()),
                                static_cast<unsigned long>(frame.size())).bad()) {
      delete sequence;
      return fail(ErrorCode::CompressedDecodeFault);
    }
    auto* pixelData = new DcmPixelData(DCM_PixelData);
    pixelData->putOriginalRepresentation(xfer, nullptr, sequence);
    if (ds.insert(pixelData, OFTrue).bad()) {
      delete pixelData;
      return fail(ErrorCode::CompressedDecodeFault);
    }

    if (ds.chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad() ||
        !ds.canWriteXfer(EXS_LittleEndianExplicit))
      return fail(ErrorCode::CompressedDecodeMismatch);

    Uint8* pixels = nullptr;
    if (pixelData->getUint8Array(pixels).bad() || (pixels == nullptr && pixelData->getLengthField() != 0))
      return fail(ErrorCode::CompressedDecodeMismatch);

    DecodedFrame out;
    out.pixels.resize(pixelData->getLengthField());
    if (!out.pixels.empty()) std::memcpy(out.pixels.data(), pixels, out.pixels.size());
    OFString photometric;
    if (ds.findAndGetOFString(DCM_PhotometricInterpretation, photometric).good())
      out.photometric.assign(photometric.c_str(), photometric.length());
    Uint16 planar = 0;
    if (ds.findAndGetUint16(DCM_PlanarConfiguration, planar).good()) out.planarConfiguration = planar;
    out.bitsAllocated = us(ds, DCM_BitsAllocated);
    out.rows = us(ds, DCM_Rows);
    out.columns = us(ds, DCM_Columns);
    return out;
  } catch (const std::bad_alloc&) {
    return fail(ErrorCode::CompressedDecodeFault);
  } catch (...) {
    return fail(ErrorCode::CompressedDecodeFault);
  }
}

}  // namespace tw::detail
