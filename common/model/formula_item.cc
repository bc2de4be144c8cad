#include "common/model/formula_item.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace model {

FormulaItem::FormulaItem(MetrixData* data, std::unique_ptr<ItemFormula> formula)
    : formula_(std::move(formula)) {
  const auto variables = formula_->variables();
  links_.reserve(variables.size());
  for (const ItemFormula::Variable& variable : variables) {
    links_.push_back(std::make_unique<ItemLink>());
    links_.back()->Resolve(data, variable.name);
  }
  // Listening only once every link is there.
  for (auto& link : links_) link->set_listener(this);
  ComputeCurrent();
}

FormulaItem::~FormulaItem() = default;

std::string FormulaItem::GetText(bool) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return formula_->Format();
}

std::string FormulaItem::GetDisplayText() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return formula_->Format();
}

void FormulaItem::AcknowledgeEvents(EventManager* events) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  KeepAlive hold(this);
  for (auto& link : links_)
    if (Item* source = link->source()) source->AcknowledgeEvents(events);
}

namespace {

// Bad when a source with a value is, or when the result is an infinity or
// not a number (a division by zero): such a result is no usable value.
uint32_t ResultQuality(double value, bool bad_source) {
  const bool not_finite = !IsNoValue(value) && !std::isfinite(value);
  return bad_source || not_finite ? QUALITY_BAD : 0;
}

}  // namespace

double FormulaItem::Evaluate() const {
  try {
    return formula_->EvaluateNumber();
  } catch (const std::exception&) {
    return kNoValue;
  }
}

bool FormulaItem::ComputeCurrent() {
  auto variables = formula_->variables();
  base::FileTime latest = 0;
  bool bad = false;
  for (size_t i = 0; i < variables.size(); ++i) {
    const TVQ source = links_[i]->SourceValue();
    variables[i].value = kNoValue;
    if (source.time == 0) continue;
    variables[i].value = source.value;
    latest = std::max(latest, source.time);
    if (source.qualifier & QUALITY_BAD) bad = true;
  }
  if (variables.empty()) latest = base::FileTimeNow();
  const double value = Evaluate();
  return SetValue(TVQ{value, ResultQuality(value, bad), latest, 0});
}

base::FileTime FormulaItem::SourcesCompleteFrom() const {
  if (links_.empty()) return kNever;
  base::FileTime latest = 0;
  for (const auto& link : links_) {
    const Item* source = link->source();
    if (!source) return kNever;
    latest = std::max(latest, source->history_complete_from());
  }
  return latest;
}

std::vector<TVQ> FormulaItem::Rebuild(base::FileTime from, base::FileTime to) {
  using History = std::map<base::FileTime, TVQ>;
  struct Cursor {
    History::const_iterator next;
    History::const_iterator end;
    const TVQ* in_force = nullptr;
  };
  std::vector<Cursor> cursors;
  cursors.reserve(links_.size());
  for (const auto& link : links_) {
    static const History kEmpty;
    const History& history = link->source() ? link->source()->history() : kEmpty;
    Cursor cursor{history.lower_bound(from), history.end()};
    if (cursor.next != history.begin()) cursor.in_force = &std::prev(cursor.next)->second;
    cursors.push_back(cursor);
  }

  auto variables = formula_->variables();
  std::vector<TVQ> results;
  for (;;) {
    // The next time at which any source has an entry.
    base::FileTime step = kNever;
    bool any = false;
    for (const Cursor& cursor : cursors) {
      if (cursor.next == cursor.end || (to != kNever && cursor.next->first >= to)) continue;
      if (!any || cursor.next->first < step) step = cursor.next->first;
      any = true;
    }
    if (!any) break;

    bool bad = false;
    for (size_t i = 0; i < cursors.size(); ++i) {
      Cursor& cursor = cursors[i];
      if (cursor.next != cursor.end && cursor.next->first == step) {
        cursor.in_force = &cursor.next->second;
        ++cursor.next;
      }
      variables[i].value = cursor.in_force ? cursor.in_force->value : kNoValue;
      if (cursor.in_force && (cursor.in_force->qualifier & QUALITY_BAD)) bad = true;
    }
    const double value = Evaluate();
    if (IsNoValue(value)) continue;
    // The step time is the latest time any variable was taken at.
    auto [entry, inserted] =
        mutable_history().try_emplace(step, TVQ{value, ResultQuality(value, bad), step, 0});
    results.push_back(entry->second);
  }
  return results;
}

bool FormulaItem::ExtendHistory() {
  const base::FileTime complete = SourcesCompleteFrom();
  if (complete == kNever) return false;
  if (complete < history_complete_from()) {
    Rebuild(complete, history_complete_from());
    set_history_complete_from(complete);
  }
  // The sources may be complete from before the time asked for.
  ForgetUnasked();
  return true;
}

void FormulaItem::LoadHistory() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  KeepAlive hold(this);
  const base::FileTime from = history_from();
  // The sources load their own history first.
  for (auto& link : links_) link->SetFromTime(from);
  if (history_from() != kNever) ExtendHistory();
  if (ComputeCurrent()) NotifyChange(kChangeValue);
}

void FormulaItem::OnHistoryReset(ItemLink*) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  KeepAlive hold(this);
  if (ExtendHistory()) NotifyHistoryReset();
}

void FormulaItem::OnValues(ItemLink* link, std::span<const TVQ> values) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Rebuilt entries lie only where the history is complete; what lies
  // before is rebuilt whole once every source is complete there.
  if (values.empty() || history_complete_from() == kNever) return;
  KeepAlive hold(this);
  // A late value of one source changes the results from its time up to
  // that source's next entry after the last late value.
  const base::FileTime from = std::max(values.front().time, history_complete_from());
  base::FileTime to = kNever;
  if (const Item* source = link->source()) {
    const auto next = source->history().upper_bound(values.back().time);
    if (next != source->history().end()) to = next->first;
  }
  if (to <= from) return;
  auto& history = mutable_history();
  history.erase(history.lower_bound(from), to == kNever ? history.end() : history.lower_bound(to));
  const std::vector<TVQ> results = Rebuild(from, to);
  if (!results.empty()) NotifyValues(results);
}

void FormulaItem::OnChange(ItemLink*, uint32_t mask) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!(mask & kChangeValue)) return;
  KeepAlive hold(this);
  if (ComputeCurrent()) NotifyChange(kChangeValue);
}

}  // namespace model
