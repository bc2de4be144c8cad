#include "common/model/tag_links.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <utility>

#include "common/base/code_page.h"
#include "common/model/item_formula.h"
#include "common/model/packed_row.h"
#include "common/model/record_types.h"

namespace model {
namespace {

constexpr TableKind kTagKinds[] = {TABLE_TS, TABLE_TIT};

// The link graph: for every tag, the tags its texts name (those that exist).
using LinkGraph = std::map<RowRef, std::vector<RowRef>>;

LinkGraph BuildGraph(const ConfigStore& config, const TagLinkTexts* edit) {
  LinkGraph graph;
  for (TableKind kind : kTagKinds) {
    const ConfigTable* table = config.schema().FindTable(kind);
    if (!table) continue;
    table->ForEachRow([&](int32_t id, const void*) { graph[RowRef{kind, id}]; });
  }
  if (edit) graph[edit->ref];

  for (auto& [ref, links] : graph) {
    std::vector<std::string> texts;
    if (edit && ref == edit->ref) {
      texts.assign(edit->texts.begin(), edit->texts.end());
    } else {
      const ConfigTable& table = config.schema().GetTable(ref.kind);
      const void* row = table.FindRow(ref.id);
      for (uint8_t field_id : kTagLinkFields)
        if (const FieldDescriptor* field = table.type().FindField(field_id))
          texts.push_back(GetFieldText(*field, row));
    }
    for (const std::string& text : texts)
      for (const RowRef& named : TagsNamedBy(config, text, edit))
        if (graph.contains(named)) links.push_back(named);
  }
  return graph;
}

// Strongly connected components (Tarjan's), without recursion so that a
// long chain of links cannot exhaust the stack.
std::vector<std::vector<RowRef>> Components(const LinkGraph& graph) {
  struct State {
    int index = -1;
    int low = 0;
    bool on_stack = false;
  };
  std::map<RowRef, State> states;
  std::vector<RowRef> stack;
  std::vector<std::vector<RowRef>> components;
  int next_index = 0;

  struct Frame {
    RowRef node;
    size_t next_link = 0;
  };
  for (const auto& [start, unused] : graph) {
    if (states[start].index >= 0) continue;
    std::vector<Frame> frames{{start}};
    states[start] = {next_index, next_index, true};
    ++next_index;
    stack.push_back(start);
    while (!frames.empty()) {
      Frame& frame = frames.back();
      const std::vector<RowRef>& links = graph.at(frame.node);
      if (frame.next_link < links.size()) {
        const RowRef to = links[frame.next_link++];
        State& target = states[to];
        if (target.index < 0) {
          target = {next_index, next_index, true};
          ++next_index;
          stack.push_back(to);
          frames.push_back({to});
        } else if (target.on_stack) {
          State& self = states[frame.node];
          self.low = std::min(self.low, target.index);
        }
        continue;
      }
      const RowRef node = frame.node;
      frames.pop_back();
      const State self = states[node];
      if (!frames.empty()) {
        State& parent = states[frames.back().node];
        parent.low = std::min(parent.low, self.low);
      }
      if (self.low != self.index) continue;
      std::vector<RowRef> component;
      RowRef member;
      do {
        member = stack.back();
        stack.pop_back();
        states[member].on_stack = false;
        component.push_back(member);
      } while (member != node);
      components.push_back(std::move(component));
    }
  }
  return components;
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
  const LinkGraph graph = BuildGraph(config, edit);
  std::vector<std::vector<RowRef>> cycles;
  for (std::vector<RowRef>& component : Components(graph)) {
    const std::vector<RowRef>& links = graph.at(component[0]);
    const bool cycle = component.size() > 1 ||
                       std::find(links.begin(), links.end(), component[0]) != links.end();
    if (!cycle) continue;
    std::sort(component.begin(), component.end());
    cycles.push_back(std::move(component));
  }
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

std::vector<RowRef> CycleThroughEdit(const ConfigStore& config, const TagLinkTexts& edit) {
  for (std::vector<RowRef>& cycle : FindTagCycles(config, &edit))
    if (std::binary_search(cycle.begin(), cycle.end(), edit.ref)) return std::move(cycle);
  return {};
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
