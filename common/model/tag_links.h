// Links between tags through their channel texts. C1_ITEM and C2_ITEM of a
// TS or TIT row may name other tags ("TIT.12", "TS.3!Quality", an alias),
// alone or in a formula; a tag then takes its value from the tags it names.
// Links that close a cycle would hand a value round for ever, so edits that
// would make one are refused and a stored configuration's cycles are found
// at start.
//
// Thread contract: the thread that owns the configuration.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/observer.h"
#include "common/model/config_store.h"
#include "common/model/row_ref.h"

namespace model {

// The fields of TS and TIT rows that link a tag to items: C1_ITEM, C2_ITEM.
inline constexpr std::array<uint8_t, 2> kTagLinkFields = {50, 53};

bool IsTagKind(uint8_t kind);

// The link texts of one tag row as an edit would leave them, and its ALIAS
// when the edit changes it (an alias names the tag in other tags' texts).
struct TagLinkTexts {
  RowRef ref;
  std::array<std::string, kTagLinkFields.size()> texts;
  std::optional<std::string> alias;
};

// The tags a channel text names: each variable of the formula whose name,
// up to a "!", is the path or the alias of a TS or TIT row of `config`
// (with the alias of `edit` when it changes one). A text that does not
// compile names none.
std::vector<RowRef> TagsNamedBy(const ConfigStore& config, std::string_view text,
                                const TagLinkTexts* edit = nullptr);


// The link texts of row `id` of `kind` once `values` are applied to it (to
// the stored row, or with `insert` to a new row of the type's defaults);
// nothing when `kind` is no tag kind or, for an update, no value touches a
// link field or the ALIAS. Values that do not fit their field are passed over (the table
// refuses them).
std::optional<TagLinkTexts> EditedLinkTexts(const ConfigStore& config, uint8_t kind, int32_t id,
                                            std::span<const base::FieldValue> values,
                                            bool insert);

// The cycles of links among the tags of `config`, each as the set of tags
// that reach one another (ascending); a tag that names itself is a cycle of
// its own. With `edit`, that row's texts count instead of the stored ones
// (a row not stored yet counts as added).
std::vector<std::vector<RowRef>> FindTagCycles(const ConfigStore& config,
                                               const TagLinkTexts* edit = nullptr);

// The cycle the edited row would lie on, or an empty list. Only the tags
// the row reaches through texts are looked at.
std::vector<RowRef> CycleThroughEdit(const ConfigStore& config, const TagLinkTexts& edit);

// The cycle the stored tag lies on, or an empty list; the same way.
std::vector<RowRef> CycleThroughTag(const ConfigStore& config, RowRef tag);

// Whether a row other than the tag holds its ALIAS (an empty one is held by
// none): texts that name that alias may then lead to another row once the
// tag comes or goes.
bool AliasHeldByOthers(const ConfigStore& config, RowRef tag);

// "TIT.13, TIT.14": the tags of a cycle for a log line.
std::string FormatTagList(const ConfigStore& config, const std::vector<RowRef>& tags);

}  // namespace model
