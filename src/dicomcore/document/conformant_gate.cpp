// The one place the reader touches DCMTK.
#include "dicomcore/document/conformant_gate.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrma.h>
#include <dcmtk/dcmdata/dcobject.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/oflog/oflog.h>

namespace tw::detail {
namespace {

// The bytes in memory as DCMTK's input, handing out the whole rest at once.
class MemoryProducer final : public DcmProducer {
 public:
  MemoryProducer(ByteView bytes, offile_off_t at) : bytes_(bytes), pos_(std::min<std::size_t>(bytes.size(), at)) {}
  OFBool good() const override { return OFTrue; }
  OFCondition status() const override { return EC_Normal; }
  OFBool eos() override { return pos_ >= bytes_.size(); }
  offile_off_t avail() override { return static_cast<offile_off_t>(bytes_.size() - pos_); }
  offile_off_t read(void* buf, offile_off_t buflen) override {
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(buflen), bytes_.size() - pos_);
    if (n) std::memcpy(buf, bytes_.data() + pos_, n);
    pos_ += n;
    return static_cast<offile_off_t>(n);
  }
  offile_off_t skip(offile_off_t skiplen) override {
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(skiplen), bytes_.size() - pos_);
    pos_ += n;
    return static_cast<offile_off_t>(n);
  }
  void putback(offile_off_t num) override { pos_ -= std::min<std::size_t>(static_cast<std::size_t>(num), pos_); }

 private:
  ByteView bytes_;
  std::size_t pos_;
};

// A stream over bytes in memory that, unlike DCMTK's own buffer stream,
// can be opened again at a position. The parser then steps over long values
// (pixel data above all) instead of copying them into elements of its own:
// it reads their headers and lengths exactly as before, and the values
// themselves it only ever copies, never checks. Nothing loads them later;
// the parsed tree is dropped right after the verdict.
class MemoryStream final : public DcmInputStream {
 public:
  explicit MemoryStream(ByteView bytes, offile_off_t at = 0)
      : DcmInputStream(&producer_), bytes_(bytes), producer_(bytes, at), start_(at) {}
  DcmInputStreamFactory* newFactory() const override;

 private:
  ByteView bytes_;
  MemoryProducer producer_;
  offile_off_t start_;
};

class MemoryStreamFactory final : public DcmInputStreamFactory {
 public:
  MemoryStreamFactory(ByteView bytes, offile_off_t at) : bytes_(bytes), at_(at) {}
  DcmInputStream* create() const override { return new MemoryStream(bytes_, at_); }
  DcmInputStreamFactory* clone() const override { return new MemoryStreamFactory(*this); }
  DcmInputStreamFactoryType ident() const override { return DFT_DcmInputFileStreamFactory; }

 private:
  ByteView bytes_;
  offile_off_t at_;
};

DcmInputStreamFactory* MemoryStream::newFactory() const { return new MemoryStreamFactory(bytes_, start_ + tell()); }

}  // namespace

void configureDcmtkOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Strict reading: no repair, no guessing, no recovery from errors.
    dcmEnableAutomaticInputDataCorrection.set(OFFalse);
    dcmAcceptOddAttributeLength.set(OFTrue);
    dcmEnableCP246Support.set(OFTrue);  // UN of undefined length holds implicit VR
    dcmAutoDetectDatasetXfer.set(OFFalse);
    dcmAcceptUnexpectedImplicitEncoding.set(OFFalse);
    dcmPreferVRFromDataDictionary.set(OFFalse);
    dcmPreferLengthFieldSizeFromDataDictionary.set(OFFalse);
    dcmReadImplPrivAttribMaxLengthAsSQ.set(OFFalse);
    dcmIgnoreParsingErrors.set(OFFalse);
    dcmStopParsingAfterElement.set(DCM_UndefinedTagKey);
    dcmIgnoreFileMetaInformationGroupLength.set(OFFalse);
    dcmReplaceWrongDelimitationItem.set(OFFalse);
    dcmConvertUndefinedLengthOBOWtoSQ.set(OFFalse);
    dcmUseExplLengthPixDataForEncTS.set(OFFalse);
    dcmEnableUnknownVRConversion.set(OFFalse);  // UN stays UN
    // DCMTK logs parser warnings to the console by default.
    OFLog::configure(OFLogger::OFF_LOG_LEVEL);
    // Load the data dictionary now rather than inside the first parse.
    (void)dcmDataDict.isDictionaryLoaded();
  });
}

Status conformantParse(ByteView bytes, bool encapsulated) {
  // DCMTK reads Pixel Data into its own element without decoding frames in
  // both cases; encapsulated items are split but not decompressed.
  (void)encapsulated;
  // No value is copied as it is read: the parser takes every header and
  // length as before and steps over the value, which costs an allocation
  // and a copy per element less. The few values it needs itself (the meta
  // group's length and transfer syntax, private creators) it loads when it
  // asks for them, through the stream factory, from the same bytes.
  return conformantParseLoading(bytes, 0);
}

Status conformantParseLoading(ByteView bytes, std::uint32_t loadedValues) {
  try {
    configureDcmtkOnce();
    if (!dcmDataDict.isDictionaryLoaded()) return std::unexpected(Error{ErrorCode::ConformantParse});
    MemoryStream stream(bytes);
    DcmFileFormat file;
    file.transferInit();
    OFCondition cond = file.read(stream, EXS_Unknown, EGL_noChange, loadedValues);
    file.transferEnd();
    if (cond.bad() || !stream.eos()) return std::unexpected(Error{ErrorCode::ConformantParse});
    return {};
  } catch (...) {
    return std::unexpected(Error{ErrorCode::ParseFault});
  }
}

}  // namespace tw::detail
