// The inspection's second reading: the one place the inspect unit touches
// DCMTK.
//
// The parser reads the whole file from memory through a stream that can
// hand out factories, so every value longer than kDeferredLength - above
// all the pixel data - is skipped and left in the caller's buffer instead of
// being copied; a deferred value is loaded from the same buffer only when a
// row needs it, and pixel data rows never do. Process-wide DCMTK options are
// set in one place for the whole engine (configureDcmtkOnce).
#include <algorithm>
#include <optional>
#include <stdexcept>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcbytstr.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcdicent.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcvrfd.h>
#include <dcmtk/dcmdata/dcvrfl.h>
#include <dcmtk/dcmdata/dcvrobow.h>
#include <dcmtk/dcmdata/dcvrsl.h>
#include <dcmtk/dcmdata/dcvrss.h>
#include <dcmtk/dcmdata/dcvrsv.h>
#include <dcmtk/dcmdata/dcvrul.h>
#include <dcmtk/dcmdata/dcvrus.h>
#include <dcmtk/dcmdata/dcvruv.h>

#include "dicomcore/document/conformant_gate.h"
#include "dicomcore/inspect/inspect.h"

namespace tw {
namespace {

// Values up to this many bytes are read during the parse; longer ones stay
// in the caller's buffer until asked for.
constexpr Uint32 kDeferredLength = 256;

// Enough leading values to decide any capped display text: k values joined
// by one separator take at least 2k-1 characters, more than the cap for
// k = 8193.
constexpr unsigned long kMaxShownValues = kMaxDisplayChars / 2 + 1;

// A buffer stream over memory the caller keeps alive, able to make
// factories for its current position (a plain buffer stream cannot, which
// would make DCMTK copy every value, pixel data included).
class SpanInputStream : public DcmInputBufferStream {
 public:
  SpanInputStream(const std::byte* base, std::size_t size, std::size_t start)
      : base_(base), size_(size), start_(std::min(start, size)) {
    setBuffer(base_ + start_, static_cast<offile_off_t>(size_ - start_));
    setEos();
  }
  DcmInputStreamFactory* newFactory() const override;

 private:
  const std::byte* base_;
  std::size_t size_;
  std::size_t start_;
};

class SpanStreamFactory : public DcmInputStreamFactory {
 public:
  SpanStreamFactory(const std::byte* base, std::size_t size, std::size_t start)
      : base_(base), size_(size), start_(start) {}
  DcmInputStream* create() const override { return new SpanInputStream(base_, size_, start_); }
  DcmInputStreamFactory* clone() const override { return new SpanStreamFactory(*this); }
  DcmInputStreamFactoryType ident() const override { return DFT_DcmInputFileStreamFactory; }

 private:
  const std::byte* base_;
  std::size_t size_;
  std::size_t start_;
};

DcmInputStreamFactory* SpanInputStream::newFactory() const {
  return new SpanStreamFactory(base_, size_, start_ + static_cast<std::size_t>(tell()));
}

// DCMTK's pseudo VRs (xs, ox, lt, ...) and internal markers are not VR
// texts; the row builder then falls back to the dictionary.
std::string_view vrText(const DcmTag& tag) {
  const char* name = tag.getVRName();
  if (!name) return {};
  std::string_view v(name);
  if (v.size() != 2 || v[0] < 'A' || v[0] > 'Z' || v[1] < 'A' || v[1] > 'Z') return {};
  return v;
}

ParsedKind kindOf(DcmElement* e) {
  if (dynamic_cast<DcmPixelSequence*>(e) || dynamic_cast<DcmPixelData*>(e)) return ParsedKind::PixelData;
  if (dynamic_cast<DcmSequenceOfItems*>(e)) return ParsedKind::Sequence;
  if (dynamic_cast<DcmByteString*>(e)) return ParsedKind::Strings;
  if (dynamic_cast<DcmFloatingPointSingle*>(e) || dynamic_cast<DcmFloatingPointDouble*>(e)) return ParsedKind::Floats;
  if (dynamic_cast<DcmUnsignedShort*>(e) || dynamic_cast<DcmSignedShort*>(e) || dynamic_cast<DcmUnsignedLong*>(e) ||
      dynamic_cast<DcmSignedLong*>(e) || dynamic_cast<DcmUnsigned64bitVeryLong*>(e) ||
      dynamic_cast<DcmSigned64bitVeryLong*>(e))
    return ParsedKind::Integers;
  if (dynamic_cast<DcmOtherByteOtherWord*>(e)) return ParsedKind::Bytes;
  return ParsedKind::Other;
}

void collect(DcmItem& item, std::vector<ParsedElement>& out);

ParsedElement describe(DcmElement* e) {
  ParsedElement p;
  if (!e) {
    p.hasValue = false;
    return p;
  }
  const DcmTag& tag = e->getTag();
  p.tag = (static_cast<Tag>(tag.getGTag()) << 16) | tag.getETag();
  p.vr = vrText(tag);
  p.length = e->getLengthField();
  p.kind = kindOf(e);
  p.node = e;
  if (p.kind == ParsedKind::Sequence) {
    auto* seq = static_cast<DcmSequenceOfItems*>(e);
    unsigned long n = seq->card();
    p.items.resize(n);
    // Walked in order: indexed access restarts from the head of DCMTK's list
    // each time, which makes large levels quadratic.
    DcmObject* obj = nullptr;
    for (unsigned long i = 0; i < n; ++i) {
      obj = seq->nextInContainer(obj);
      auto* it = dynamic_cast<DcmItem*>(obj);
      if (!it) {
        for (unsigned long k = i; k < n; ++k) p.items[k].present = false;
        break;
      }
      collect(*it, p.items[i].elements);
    }
  }
  return p;
}

void collect(DcmItem& item, std::vector<ParsedElement>& out) {
  unsigned long n = item.card();
  out.reserve(out.size() + n);
  DcmObject* obj = nullptr;
  for (unsigned long i = 0; i < n; ++i) {
    obj = item.nextInContainer(obj);
    // A missing element is left without value for the row builder to refuse.
    auto* e = dynamic_cast<DcmElement*>(obj);
    out.push_back(describe(e));
    if (!obj) break;
  }
}

template <class T, class Getter>
std::vector<T> leadingValues(DcmElement* e, Getter get) {
  // OF, OD, OL and OV report a multiplicity of 1 whatever their length, an
  // empty one included; the values actually stored bound the count.
  unsigned long n = std::min({e->getVM(), e->getNumberOfValues(), kMaxShownValues});
  std::vector<T> out;
  out.reserve(n);
  for (unsigned long i = 0; i < n; ++i) {
    auto v = get(e, i);
    // The element was read and its multiplicity counted, so a value that
    // cannot be fetched now is a fault, not a shorter list.
    if (!v) throw std::runtime_error("value not available");
    out.push_back(*v);
  }
  return out;
}

}  // namespace

namespace detail {

Result<ParsedDataset> parseConformant(ByteView bytes) {
  try {
    configureDcmtkOnce();
    if (!dcmDataDict.isDictionaryLoaded()) return fail(ErrorCode::InspectConformantParse);
    auto file = std::make_shared<DcmFileFormat>();
    SpanInputStream stream(bytes.data(), bytes.size(), 0);
    file->transferInit();
    OFCondition cond = file->read(stream, EXS_Unknown, EGL_noChange, kDeferredLength);
    file->transferEnd();
    if (cond.bad() || !stream.eos()) return fail(ErrorCode::InspectConformantParse);
    ParsedDataset out;
    if (DcmMetaInfo* meta = file->getMetaInfo()) collect(*meta, out.elements);
    if (DcmDataset* data = file->getDataset()) collect(*data, out.elements);
    out.owner = std::move(file);
    return out;
  } catch (...) {
    return fail(ErrorCode::InspectFault);
  }
}

Result<TypedValue> typedValueOf(const ParsedElement& element) {
  try {
    TypedValue v;
    v.tag = element.tag;
    v.vr = std::string(element.vr);
    v.length = element.length;
    v.kind = element.kind;
    auto* e = static_cast<DcmElement*>(const_cast<void*>(element.node));
    if (!e) return v;
    // Pixel data of every kind is shown by its length only; never load it.
    if (groupOf(element.tag) == 0x7FE0) {
      auto el = elementOf(element.tag);
      if (el == 0x0010 || el == 0x0008 || el == 0x0009) return v;
    }
    switch (element.kind) {
      case ParsedKind::Strings: {
        OFString s;
        if (e->getOFStringArray(s).good()) v.strings.emplace_back(s.c_str(), s.length());
        break;
      }
      case ParsedKind::Floats:
        v.floats = leadingValues<double>(e, [](DcmElement* x, unsigned long i) -> std::optional<double> {
          if (dynamic_cast<DcmFloatingPointDouble*>(x)) {
            Float64 d = 0;
            if (x->getFloat64(d, i).bad()) return std::nullopt;
            return d;
          }
          Float32 f = 0;
          if (x->getFloat32(f, i).bad()) return std::nullopt;
          return static_cast<double>(f);
        });
        break;
      case ParsedKind::Integers:
        if (dynamic_cast<DcmUnsigned64bitVeryLong*>(e)) {
          v.unsignedIntegers = leadingValues<std::uint64_t>(e, [](DcmElement* x, unsigned long i) -> std::optional<std::uint64_t> {
            Uint64 u = 0;
            if (x->getUint64(u, i).bad()) return std::nullopt;
            return u;
          });
        } else {
          v.integers = leadingValues<std::int64_t>(e, [](DcmElement* x, unsigned long i) -> std::optional<std::int64_t> {
            OFCondition c;
            if (dynamic_cast<DcmUnsignedShort*>(x)) {
              Uint16 u = 0;
              c = x->getUint16(u, i);
              return c.good() ? std::optional<std::int64_t>(u) : std::nullopt;
            }
            if (dynamic_cast<DcmSignedShort*>(x)) {
              Sint16 s = 0;
              c = x->getSint16(s, i);
              return c.good() ? std::optional<std::int64_t>(s) : std::nullopt;
            }
            if (dynamic_cast<DcmUnsignedLong*>(x)) {
              Uint32 u = 0;
              c = x->getUint32(u, i);
              return c.good() ? std::optional<std::int64_t>(u) : std::nullopt;
            }
            if (dynamic_cast<DcmSignedLong*>(x)) {
              Sint32 s = 0;
              c = x->getSint32(s, i);
              return c.good() ? std::optional<std::int64_t>(s) : std::nullopt;
            }
            Sint64 s = 0;
            c = x->getSint64(s, i);
            return c.good() ? std::optional<std::int64_t>(s) : std::nullopt;
          });
        }
        break;
      case ParsedKind::Bytes: {
        v.byteCount = e->getLengthField();
        if (v.byteCount == 0) break;
        const DcmEVR evr = e->getTag().getEVR();
        const std::size_t want = std::min<std::size_t>(v.byteCount, kMaxDumpBytes);
        if (evr == EVR_OW || evr == EVR_lt) {
          Uint16* words = nullptr;
          if (e->getUint16Array(words).bad() || !words) return fail(ErrorCode::InspectFault);
          {
            for (std::size_t i = 0; i < want; ++i) {
              Uint16 w = words[i / 2];
              v.byteHead.push_back(static_cast<std::byte>(i % 2 == 0 ? (w & 0xFF) : (w >> 8)));
            }
          }
        } else {
          Uint8* b = nullptr;
          if (e->getUint8Array(b).bad() || !b) return fail(ErrorCode::InspectFault);
          for (std::size_t i = 0; i < want; ++i) v.byteHead.push_back(static_cast<std::byte>(b[i]));
        }
        break;
      }
      case ParsedKind::Sequence:
      case ParsedKind::Item:
      case ParsedKind::PixelData:
      case ParsedKind::Other:
        break;
    }
    return v;
  } catch (...) {
    return fail(ErrorCode::InspectFault);
  }
}

}  // namespace detail

bool ambiguousSignedVR(Tag tag) noexcept {
  try {
    detail::configureDcmtkOnce();
    const DcmDataDictionary& dict = dcmDataDict.rdlock();
    const DcmDictEntry* entry = dict.findEntry(DcmTagKey(groupOf(tag), elementOf(tag)), nullptr);
    // "xs" is DCMTK's "US or SS", "lt" its "US, SS or OW".
    bool ambiguous = entry && (entry->getEVR() == EVR_xs || entry->getEVR() == EVR_lt);
    dcmDataDict.rdunlock();
    return ambiguous;
  } catch (...) {
    return false;
  }
}

}  // namespace tw
