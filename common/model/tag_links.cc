#include "common/model/tag_links.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <set>
#include <span>
#include <string_view>
#include <utility>

#include "common/base/code_page.h"
#include "common/model/item_formula.h"
#include "common/model/packed_row.h"
#include "common/model/record_types.h"

namespace model {
namespace {

constexpr TableKind kTagKinds[] = {TABLE_TS, TABLE_TIT};

// The link graph: the tags whose texts name tags, as dense indices in
// ascending order, and for every one the indices of those it names that
// are in the graph, all links in one array. A tag that names no tag leads
// nowhere, so it is on no cycle, and a link to it cannot close one: such
// tags (most, in a large configuration) are left out. Building and
// searching it costs no allocation per tag.
struct LinkGraph {
  std::vector<RowRef> tags;
  std::vector<uint32_t> first_link;  // tag i's links: links[first_link[i], first_link[i + 1])
  std::vector<uint32_t> links;

  static constexpr uint32_t kNone = UINT32_MAX;
  uint32_t IndexOf(RowRef ref) const {
    const auto it = std::lower_bound(tags.begin(), tags.end(), ref);
    return it != tags.end() && *it == ref ? static_cast<uint32_t>(it - tags.begin()) : kNone;
  }
  std::span<const uint32_t> LinksOf(uint32_t tag) const {
    return std::span<const uint32_t>(links).subspan(first_link[tag],
                                                    first_link[tag + 1] - first_link[tag]);
  }
};

// fn(text) for each link text of the tag that is not empty: the edit's for
// the edited row, the stored ones for any other (none for a missing row).
template <class Fn>
void ForEachLinkText(const ConfigStore& config, RowRef ref, const void* row,
                     const TagLinkTexts* edit, Fn&& fn) {
  if (edit && ref == edit->ref) {
    for (const std::string& text : edit->texts)
      if (!text.empty()) fn(std::string_view(text));
    return;
  }
  if (!row) return;
  const RecordType& type = config.schema().GetTable(ref.kind).type();
  for (uint8_t field_id : kTagLinkFields) {
    const FieldDescriptor* field = type.FindField(field_id);
    // Most tags name no other: an empty text is passed over unread.
    if (field && !GetFieldBytes(*field, row).empty()) fn(GetFieldText(*field, row));
  }
}

// The graph of the tags in ascending order, each with the tags its texts
// name: named[first_named[i], first_named[i + 1]) for tags[i].
LinkGraph Link(std::vector<RowRef> tags, const std::vector<RowRef>& named,
               const std::vector<uint32_t>& first_named) {
  LinkGraph graph;
  graph.tags = std::move(tags);
  graph.first_link.reserve(graph.tags.size() + 1);
  for (size_t i = 0; i < graph.tags.size(); ++i) {
    graph.first_link.push_back(static_cast<uint32_t>(graph.links.size()));
    for (uint32_t n = first_named[i]; n < first_named[i + 1]; ++n)
      if (const uint32_t to = graph.IndexOf(named[n]); to != LinkGraph::kNone)
        graph.links.push_back(to);
  }
  graph.first_link.push_back(static_cast<uint32_t>(graph.links.size()));
  return graph;
}

// The graph of every tag.
LinkGraph BuildGraph(const ConfigStore& config, const TagLinkTexts* edit) {
  // The tags their texts name, each text compiled once, in the tags' order
  // (kinds ascending, rows in ascending id order; the edited row in its
  // place, with its new texts instead of the stored ones).
  std::vector<RowRef> tags;
  std::vector<RowRef> named;
  std::vector<uint32_t> first_named;  // beside tags
  auto add = [&](RowRef ref, const void* row) {
    const size_t before = named.size();
    ForEachLinkText(config, ref, row, edit, [&](std::string_view text) {
      for (const RowRef& tag : TagsNamedBy(config, text, edit)) named.push_back(tag);
    });
    if (named.size() == before) return;
    tags.push_back(ref);
    first_named.push_back(static_cast<uint32_t>(before));
  };
  bool edit_added = edit == nullptr;
  for (TableKind kind : kTagKinds) {
    const ConfigTable* table = config.schema().FindTable(kind);
    if (!table) continue;
    table->ForEachRow([&](int32_t id, const void* row) {
      const RowRef ref{kind, id};
      if (!edit_added && !(ref < edit->ref)) {
        edit_added = true;
        add(edit->ref, nullptr);
        if (ref == edit->ref) return;
      }
      add(ref, row);
    });
  }
  if (!edit_added) add(edit->ref, nullptr);
  first_named.push_back(static_cast<uint32_t>(named.size()));
  return Link(std::move(tags), named, first_named);
}

// The graph of the tags that `start` reaches through texts, itself among
// them: every cycle through it lies in there, and its cost is that of
// those tags alone, whatever the size of the configuration.
LinkGraph BuildGraphFrom(const ConfigStore& config, RowRef start, const TagLinkTexts* edit) {
  struct Reached {
    RowRef ref;
    std::vector<RowRef> named;
  };
  std::vector<Reached> reached;
  std::set<RowRef> seen{start};
  std::vector<RowRef> pending{start};
  while (!pending.empty()) {
    const RowRef ref = pending.back();
    pending.pop_back();
    const ConfigTable* table = config.schema().FindTable(ref.kind);
    const void* row = table ? table->FindRow(ref.id) : nullptr;
    std::vector<RowRef> named;
    ForEachLinkText(config, ref, row, edit, [&](std::string_view text) {
      for (const RowRef& tag : TagsNamedBy(config, text, edit)) named.push_back(tag);
    });
    for (const RowRef& tag : named)
      if (seen.insert(tag).second) pending.push_back(tag);
    if (!named.empty()) reached.push_back({ref, std::move(named)});
  }
  std::sort(reached.begin(), reached.end(),
            [](const Reached& a, const Reached& b) { return a.ref < b.ref; });
  std::vector<RowRef> tags, named;
  std::vector<uint32_t> first_named;
  for (Reached& tag : reached) {
    tags.push_back(tag.ref);
    first_named.push_back(static_cast<uint32_t>(named.size()));
    named.insert(named.end(), tag.named.begin(), tag.named.end());
  }
  first_named.push_back(static_cast<uint32_t>(named.size()));
  return Link(std::move(tags), named, first_named);
}

// The cycles of the graph: its strongly connected components (Tarjan's)
// of more than one tag or of a tag that names itself, each in ascending
// order. Without recursion, so that a long chain of links cannot exhaust
// the stack; linear in tags and links.
std::vector<std::vector<RowRef>> Cycles(const LinkGraph& graph) {
  constexpr uint32_t kUnvisited = UINT32_MAX;
  const size_t count = graph.tags.size();
  std::vector<uint32_t> order(count, kUnvisited);  // the visit order
  std::vector<uint32_t> low(count, 0);
  std::vector<bool> on_stack(count, false);
  std::vector<uint32_t> stack;
  std::vector<std::vector<RowRef>> cycles;
  uint32_t next_order = 0;

  struct Frame {
    uint32_t tag;
    uint32_t next_link;  // an index into graph.links
  };
  std::vector<Frame> frames;
  auto visit = [&](uint32_t tag) {
    order[tag] = low[tag] = next_order++;
    on_stack[tag] = true;
    stack.push_back(tag);
    frames.push_back({tag, graph.first_link[tag]});
  };
  for (uint32_t start = 0; start < count; ++start) {
    if (order[start] != kUnvisited) continue;
    visit(start);
    while (!frames.empty()) {
      Frame& frame = frames.back();
      if (frame.next_link < graph.first_link[frame.tag + 1]) {
        const uint32_t to = graph.links[frame.next_link++];
        if (order[to] == kUnvisited)
          visit(to);  // `frame` is not used after this
        else if (on_stack[to])
          low[frame.tag] = std::min(low[frame.tag], order[to]);
        continue;
      }
      const uint32_t tag = frame.tag;
      frames.pop_back();
      if (!frames.empty()) low[frames.back().tag] = std::min(low[frames.back().tag], low[tag]);
      if (low[tag] != order[tag]) continue;
      // The component: the stack down to the tag.
      if (stack.back() == tag) {
        stack.pop_back();
        on_stack[tag] = false;
        const std::span<const uint32_t> links = graph.LinksOf(tag);
        if (std::find(links.begin(), links.end(), tag) != links.end())
          cycles.push_back({graph.tags[tag]});
        continue;
      }
      std::vector<RowRef> cycle;
      uint32_t member;
      do {
        member = stack.back();
        stack.pop_back();
        on_stack[member] = false;
        cycle.push_back(graph.tags[member]);
      } while (member != tag);
      std::sort(cycle.begin(), cycle.end());
      cycles.push_back(std::move(cycle));
    }
  }
  return cycles;
}

// The row an item name (a path or an alias, then perhaps "!" and a
// property) names, with the edited row's new alias in place of its old one.
RowRef ResolveName(const ConfigStore& config, std::string_view name, const TagLinkTexts* edit) {
  const std::string_view path = name.substr(0, name.find('!'));
  const RowRef ref = config.ParseObjectPath(path);
  if (!edit || !edit->alias || path.find('.') != std::string_view::npos) return ref;
  if (!edit->alias->empty() && base::EqualsIgnoreCase(path, *edit->alias)) return edit->ref;
  return ref == edit->ref ? RowRef{} : ref;  // its old alias
}

}  // namespace

bool IsTagKind(uint8_t kind) { return kind == TABLE_TS || kind == TABLE_TIT; }

std::vector<RowRef> TagsNamedBy(const ConfigStore& config, std::string_view text,
                                const TagLinkTexts* edit) {
  std::vector<RowRef> tags;
  if (text.empty()) return tags;
  ItemFormula formula;
  try {
    formula.Compile(text);
  } catch (const std::exception&) {
    return tags;
  }
  for (const ItemFormula::Variable& variable : formula.variables()) {
    const RowRef ref = ResolveName(config, variable.name, edit);
    if (IsTagKind(ref.kind)) tags.push_back(ref);
  }
  return tags;
}

std::vector<std::vector<RowRef>> FindTagCycles(const ConfigStore& config,
                                               const TagLinkTexts* edit) {
  std::vector<std::vector<RowRef>> cycles = Cycles(BuildGraph(config, edit));
  std::sort(cycles.begin(), cycles.end());
  return cycles;
}

std::optional<TagLinkTexts> EditedLinkTexts(const ConfigStore& config, uint8_t kind, int32_t id,
                                            std::span<const base::FieldValue> values,
                                            bool insert) {
  if (!IsTagKind(kind)) return std::nullopt;
  const ConfigTable* table = config.schema().FindTable(kind);
  if (!table) return std::nullopt;
  const void* stored = insert ? nullptr : table->FindRow(id);
  if (!insert && !stored) return std::nullopt;
  const std::span<const FieldDescriptor> fields = table->fields();
  bool touched = insert;
  std::optional<std::string> alias;
  std::vector<uint8_t> record(table->record_size());
  if (stored)
    std::memcpy(record.data(), stored, record.size());
  else
    table->InitRecord(record.data());
  for (const base::FieldValue& value : values) {
    if (value.field_index >= fields.size() || !FitsField(fields[value.field_index], value))
      continue;
    const FieldDescriptor& field = fields[value.field_index];
    const bool alias_field = field.field_id() == FIELD_ALIAS;
    if (!alias_field && std::find(kTagLinkFields.begin(), kTagLinkFields.end(),
                                  field.field_id()) == kTagLinkFields.end())
      continue;
    WriteField(field, record.data(), value.data, value.length);
    if (alias_field) alias = GetFieldText(field, record.data());
    touched = true;
  }
  if (!touched) return std::nullopt;
  TagLinkTexts edit;
  edit.ref = RowRef{static_cast<TableKind>(kind), id};
  edit.alias = std::move(alias);
  for (size_t i = 0; i < kTagLinkFields.size(); ++i)
    if (const FieldDescriptor* field = table->type().FindField(kTagLinkFields[i]))
      edit.texts[i] = GetFieldText(*field, record.data());
  return edit;
}

namespace {

std::vector<RowRef> CycleThrough(const ConfigStore& config, RowRef tag, const TagLinkTexts* edit) {
  for (std::vector<RowRef>& cycle : Cycles(BuildGraphFrom(config, tag, edit)))
    if (std::binary_search(cycle.begin(), cycle.end(), tag)) return std::move(cycle);
  return {};
}

}  // namespace

std::vector<RowRef> CycleThroughEdit(const ConfigStore& config, const TagLinkTexts& edit) {
  return CycleThrough(config, edit.ref, &edit);
}

std::vector<RowRef> CycleThroughTag(const ConfigStore& config, RowRef tag) {
  return CycleThrough(config, tag, nullptr);
}

bool AliasHeldByOthers(const ConfigStore& config, RowRef tag) {
  const ConfigTable* table = config.schema().FindTable(tag.kind);
  const FieldDescriptor* field = table ? table->type().FindField(FIELD_ALIAS) : nullptr;
  const void* row = field ? table->FindRow(tag.id) : nullptr;
  if (!row || GetFieldBytes(*field, row).empty()) return false;
  const std::string key = base::CaseKeyCp1251(GetFieldBytes(*field, row));
  for (int kind = 1; kind <= kTableKindCount; ++kind) {
    const ConfigTable* other = config.schema().FindTable(static_cast<uint8_t>(kind));
    if (!other) continue;
    const void* holder = other->FindRowByTextKey(FIELD_ALIAS, key);
    if (holder && holder != row) return true;
    if (holder && other->FindRowByTextKey(FIELD_ALIAS, key, tag.id)) return true;
  }
  return false;
}

std::string FormatTagList(const ConfigStore& config, const std::vector<RowRef>& tags) {
  std::string text;
  for (const RowRef& ref : tags) {
    if (!text.empty()) text += ", ";
    text += config.FormatObjectPath(ref.kind, ref.id, false);
  }
  return text;
}

}  // namespace model
