// The conformant second parse: DCMTK's Part 10 parser over bytes in memory,
// used as a pass-or-fail gate. Internal to the engine.
#pragma once

#include "dicomcore/document/document.h"

namespace tw::detail {

// Sets every process-wide DCMTK option the engine relies on, exactly once
// and before first use: parsing flags, the data dictionary, and logging
// (silenced, the engine prints nothing). Every unit that calls into DCMTK
// calls this first and sets no DCMTK global itself, so the options cannot
// drift apart between the gate, the inspection and the decoders.
void configureDcmtkOnce();

// Pass or fail of DCMTK's parse of the whole buffer from byte 0 (preamble
// included). Fails with ConformantParse; any exception becomes ParseFault.
Status conformantParse(ByteView bytes, bool encapsulated);

// The same parse, with every value of up to `loadedValues` bytes copied
// into the parser's own element as it is read (longer ones are stepped
// over). conformantParse copies none; a check gives its verdicts against
// this one with every value copied.
Status conformantParseLoading(ByteView bytes, std::uint32_t loadedValues);

}  // namespace tw::detail
