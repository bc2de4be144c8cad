// The events of tags: the record, with its Russian text, that a change of a
// tag's state becomes, and the text of a TIT's limit state.
//
// Change mask bits (set by the tag): 0x1 the state or value changed, 0x4 the
// limit state changed, 0x20 a manual value came or went, 0x40 the lock
// changed, 0x100 the tag switched between main and backup source.
//
// Thread contract: pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "common/model/event_feed.h"
#include "common/model/record_types.h"
#include "common/model/tvq.h"

namespace tags {

// The text of a limit state (bits 12-14 of a qualifier, shifted down): 1
// below LIM_LO, 2 above LIM_HI, 3 below LIM_LOLO, 4 above LIM_HIHI, each with
// the limit in the row's format and units; anything else is the normal
// state. UTF-8.
std::string LimitStateText(const model::TitRecord& row, uint32_t state);

// The event of a TS (kind 1) or TIT (kind 2) row for a committed value and
// its change mask: the value's time, value and qualifier, the row's
// severity and reference, user 0, not acknowledged, and the message made
// of the parts the mask and the qualifier call for, joined by "; ".
// `row` is the TsRecord or TitRecord of the kind.
model::EventRecord BuildTagEvent(const void* row, const model::TVQ& tvq, uint8_t kind,
                                 uint32_t change_mask);

}  // namespace tags
