// The one place the reader touches DCMTK.
#include "dicomcore/document/conformant_gate.h"

#include <mutex>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcobject.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/oflog/oflog.h>

namespace tw::detail {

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
  try {
    configureDcmtkOnce();
    if (!dcmDataDict.isDictionaryLoaded()) return std::unexpected(Error{ErrorCode::ConformantParse});
    DcmInputBufferStream stream;
    stream.setBuffer(bytes.data(), static_cast<offile_off_t>(bytes.size()));
    stream.setEos();
    DcmFileFormat file;
    file.transferInit();
    OFCondition cond = file.read(stream, EXS_Unknown, EGL_noChange, DCM_MaxReadLength);
    file.transferEnd();
    if (cond.bad() || !stream.eos()) return std::unexpected(Error{ErrorCode::ConformantParse});
    return {};
  } catch (...) {
    return std::unexpected(Error{ErrorCode::ParseFault});
  }
}

}  // namespace tw::detail
