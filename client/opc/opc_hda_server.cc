/*
 * Turns relative time texts into file times, hands out numeric handles for object paths and lets a
 * client walk the configured objects. A time goes from ReadHdaTime to ParseHdaTime, which splits
 * it at the signs and has ApplyOffset move a 64-bit tick count piece by piece. GetItemHandles
 * passes its entries one at a time to AddItemHandle, which fills handles_; ReleaseItemHandles and
 * shutdown take entries out again. A browser gets the store source but keeps its own position. The
 * handle calls answer S_FALSE when some entry failed, so the per-entry errors tell which results
 * count.
 */
#include "client/opc/opc_hda_server.h"

#include <climits>

#include "client/opc/opc_server.h"
#include "common/base/string_util.h"

namespace opc {
namespace {

constexpr int64_t kFileTimeMax = INT64_MAX;
// File times count in steps of 100 ns, so one second is ten million of them.
constexpr int64_t kSecond = 10000000;

// Strips the space character alone; tabs stay and make the later comparisons fail.
std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && text.front() == u' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  return text;
}

// Folds a to z in `text` only, so `upper` must already be in capitals. Other characters are
// compared unchanged.
bool EqualsAsciiIgnoreCase(std::u16string_view text, std::string_view upper) {
  // Equal lengths keep upper[i] in range below and stop "M" from matching "MO".
  if (text.size() != upper.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    if (c != static_cast<char16_t>(upper[i])) return false;
  }
  return true;
}

bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// Seconds in one unit; 0 for no unit.
int64_t UnitSeconds(std::u16string_view unit) {
  // Months and years are fixed spans of 30 and 365 days; the calendar plays no part. Zero must
  // stay out of the table, because it is the answer for an unknown unit.
  static constexpr struct {
    const char* name;
    int64_t seconds;
  } kUnits[] = {{"S", 1},          {"M", 60},          {"H", 3600},        {"D", 86400},
                {"W", 7 * 86400}, {"MO", 30 * 86400}, {"Y", 365 * 86400}};
  for (const auto& u : kUnits)
    if (EqualsAsciiIgnoreCase(unit, u.name)) return u.seconds;
  return 0;
}

// One "<sign><count><unit>" piece applied to the time.
Result ApplyOffset(std::u16string_view piece, int64_t* time) {
  // The piece must not be empty. ParseHdaTime ensures this by cutting at the sign, so the sign is
  // the first character.
  const bool add = piece.front() == u'+';
  piece.remove_prefix(1);
  // As wcstol reads it: blanks, then digits; no digits reads 0 and leaves
  // the text as it was.
  size_t pos = 0;
  while (pos < piece.size() && IsSpace(piece[pos])) ++pos;
  int64_t count = 0;
  const size_t digits_start = pos;
  while (pos < piece.size() && piece[pos] >= u'0' && piece[pos] <= u'9') {
    count = count * 10 + (piece[pos] - u'0');
    // Testing after each digit keeps the next step within 64 bits, however long the digit run is.
    // 2147483647 still passes, 2147483648 does not.
    if (count > INT32_MAX) return E_INVALIDARG;
    ++pos;
  }
  // Without digits the unit is compared with everything after the sign, blanks included: "+H" is
  // zero hours and changes nothing, while "+ H" looks for a unit " H" and fails.
  const std::u16string_view unit = pos == digits_start ? piece : piece.substr(pos);
  const int64_t seconds = UnitSeconds(unit);
  if (seconds == 0) return E_INVALIDARG;
  int64_t span;
  // A valid count can still be too large for its unit: 2147483647 years need about 6.8e23 ticks,
  // far above the 64-bit limit of about 9.2e18.
  if (__builtin_mul_overflow(count, seconds * kSecond, &span)) return E_INVALIDARG;
  int64_t result;
  if (add ? __builtin_add_overflow(*time, span, &result)
          : __builtin_sub_overflow(*time, span, &result))
    return E_INVALIDARG;
  // Going back before tick 0 does not overflow a signed number, so it needs its own test.
  if (result < 0 || result > kFileTimeMax) return E_INVALIDARG;
  *time = result;
  return S_OK;
}

}  // namespace

// Writes `time` only when the whole text is valid. "NOW+2H-30M" splits into "NOW", "+2H" and
// "-30M", and the offsets are applied from left to right: 7200 - 1800 gives 5400 seconds after
// now.
Result ParseHdaTime(std::u16string_view text, base::FileTime* time) {
  if (text.empty()) return E_INVALIDARG;
  std::vector<std::u16string_view> pieces;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'+' || text[i] == u'-') {
      // The sign stays with the text after it, since `start` moves to the sign and not past it.
      // Two signs in a row leave a piece with a sign and no unit, which ApplyOffset refuses.
      pieces.push_back(text.substr(start, i - start));
      start = i;
    }
  }
  pieces.push_back(text.substr(start));
  for (auto& piece : pieces) piece = Trim(piece);
  if (!EqualsAsciiIgnoreCase(pieces[0], "NOW")) return E_INVALIDARG;
  const base::FileTime now = base::FileTimeNow();
  // A larger value would turn negative in the signed cast below.
  if (now > static_cast<base::FileTime>(kFileTimeMax)) return E_INVALIDARG;
  int64_t result = static_cast<int64_t>(now);
  for (size_t i = 1; i < pieces.size(); ++i) {
    // A sign always starts its piece, even after trimming.
    if (Result r = ApplyOffset(pieces[i], &result); Failed(r)) return r;
  }
  *time = static_cast<base::FileTime>(result);
  return S_OK;
}

// A plain file time is passed through without a range check; only texts are parsed.
Result ReadHdaTime(const OpcHdaTime* time, base::FileTime* out) {
  if (time == nullptr) return E_INVALIDARG;
  if (!time->is_string) {
    *out = time->time;
    return S_OK;
  }
  if (!time->text) return E_INVALIDARG;
  return ParseHdaTime(*time->text, out);
}

// --- HdaBrowser

HdaBrowser::HdaBrowser(AddressSpaceBrowser::StoreSource store) : browser_(std::move(store)) {}

std::vector<Guid> HdaBrowser::InterfaceIds() const { return {ids::kUnknown, ids::kOpcHdaBrowser}; }

Result HdaBrowser::GetEnum(uint32_t browse_type, base::RefPtr<OpcObject>* out) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (out == nullptr) return E_INVALIDARG;
  switch (browse_type) {
    case OPCHDA_BRANCH:
      return ListAt(browser_, position_, Listing::kBranches, out);
    // Leaves and items give the same listing.
    case OPCHDA_LEAF:
    case OPCHDA_ITEMS:
      return ListAt(browser_, position_, Listing::kLeaves, out);
    case OPCHDA_FLAT:
      return ListAt(browser_, position_, Listing::kFlat, out);
    default:
      return E_INVALIDARG;
  }
}

Result HdaBrowser::ChangeBrowsePosition(uint32_t direction,
                                        const std::optional<std::u16string>& text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The HDA directions have the DA values.
  return ChangePosition(browser_, direction, text, &position_);
}

Result HdaBrowser::GetItemID(const std::optional<std::u16string>& node,
                             std::optional<std::u16string>* item_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return ChildItemId(browser_, position_, node, item_id);
}

Result HdaBrowser::GetBranchPosition(std::optional<std::u16string>* position) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (position == nullptr) return E_INVALIDARG;
  *position = position_;
  return S_OK;
}

// --- OpcHdaServer

OpcHdaServer::OpcHdaServer(AddressSpaceBrowser::StoreSource store)
    : SinglePointContainer(this, ids::kOpcHdaDataCallback), store_(std::move(store)) {}

OpcHdaServer::~OpcHdaServer() = default;

std::vector<Guid> OpcHdaServer::InterfaceIds() const {
  return {ids::kUnknown, ids::kOpcHdaServer, ids::kOpcHdaAsyncRead,
          ids::kConnectionPointContainer};
}

Result OpcHdaServer::GetItemAttributes() { return E_NOTIMPL; }
Result OpcHdaServer::GetAggregates() { return E_NOTIMPL; }
Result OpcHdaServer::GetHistorianStatus() { return E_NOTIMPL; }
Result OpcHdaServer::ValidateItemIDs() { return E_NOTIMPL; }

// Both outputs are emptied before the arguments are checked, so a refused call leaves no old
// results behind. A failed entry keeps handle 0, which is also the first real handle, so only its
// error tells the two apart.
Result OpcHdaServer::GetItemHandles(const std::vector<std::optional<std::u16string>>* item_ids,
                                    const std::vector<uint32_t>* client_handles,
                                    std::vector<uint32_t>* server_handles,
                                    std::vector<Result>* errors) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (server_handles) server_handles->clear();
  if (errors) errors->clear();
  if (item_ids == nullptr || client_handles == nullptr || server_handles == nullptr ||
      errors == nullptr || item_ids->size() != client_handles->size())
    return E_INVALIDARG;
  server_handles->assign(item_ids->size(), 0);
  errors->assign(item_ids->size(), S_OK);
  bool all_ok = true;
  for (size_t i = 0; i < item_ids->size(); ++i) {
    (*errors)[i] = AddItemHandle((*item_ids)[i], (*client_handles)[i], &(*server_handles)[i]);
    // Every entry is tried; a failure does not stop those after it.
    all_ok = all_ok && (*errors)[i] == S_OK;
  }
  return all_ok ? S_OK : S_FALSE;
}

// Parses the path into a row reference and files it under a new number. `handle` is written on
// success only.
Result OpcHdaServer::AddItemHandle(const std::optional<std::u16string>& item_id,
                                   uint32_t client_handle, uint32_t* handle) {
  if (!item_id) return E_INVALIDARG;
  // Handles are dropped at shutdown, and this keeps new ones from being added afterwards.
  if (ObjectsStopped()) return E_FAIL;
  // The store is asked for on each call and may be absent; the reference then stays at its default
  // and goes through the same null test as an unreadable path.
  model::ConfigStore* store = store_ ? store_() : nullptr;
  const model::RowRef ref =
      store ? store->ParseObjectPath(base::WideToNarrow(*item_id)) : model::RowRef{};
  if (ref.is_null()) return OPC_E_INVALIDITEMID;
  // Numbers rise from 0 and a released one is passed over until the 32-bit counter wraps. After
  // that the search steps past handles still in use, so a live entry is not overwritten.
  uint32_t value = next_handle_;
  while (handles_.count(value)) ++value;
  next_handle_ = value + 1;
  handles_[value] = {ref, client_handle};
  *handle = value;
  return S_OK;
}

Result OpcHdaServer::ReleaseItemHandles(const std::vector<uint32_t>* server_handles,
                                        std::vector<Result>* errors) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (errors) errors->clear();
  if (server_handles == nullptr || errors == nullptr) return E_INVALIDARG;
  bool all_ok = true;
  for (uint32_t handle : *server_handles) {
    // Entries are erased as the loop runs, so a handle listed twice succeeds once and is then
    // invalid.
    const bool found = handles_.erase(handle) != 0;
    errors->push_back(found ? S_OK : OPC_E_INVALIDHANDLE);
    all_ok = all_ok && found;
  }
  return all_ok ? S_OK : S_FALSE;
}

Result OpcHdaServer::CreateBrowse(uint32_t count, base::RefPtr<OpcObject>* browser,
                                  std::vector<Result>* errors) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (browser) browser->reset();
  if (errors) errors->clear();
  if (browser == nullptr || errors == nullptr) return E_INVALIDARG;
  // The browser is given the store source, not the server, which lets it outlive the server.
  auto made = base::MakeRefCounted<HdaBrowser>(store_);
  if (Result result = made->QueryInterface(ids::kOpcHdaBrowser, browser); Failed(result))
    return result;
  if (count == 0) return S_OK;
  errors->assign(count, OPC_W_NOFILTER);
  // With filters asked for, S_FALSE still comes with a usable browser; it only reports the
  // warnings.
  return S_FALSE;
}

Result OpcHdaServer::ReadRaw(uint32_t, const OpcHdaTime* start, const OpcHdaTime* end, uint32_t,
                             bool, const std::vector<uint32_t>* server_handles,
                             uint32_t* cancel_id, std::vector<Result>* errors) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (cancel_id) *cancel_id = 0;
  if (errors) errors->clear();
  if (server_handles == nullptr || cancel_id == nullptr || errors == nullptr)
    return E_INVALIDARG;
  // The start time is checked before the end time, and a bad one gives its error in place of
  // E_NOTIMPL.
  base::FileTime from, to;
  if (Result result = ReadHdaTime(start, &from); Failed(result)) return result;
  if (Result result = ReadHdaTime(end, &to); Failed(result)) return result;
  return E_NOTIMPL;
}

Result OpcHdaServer::AdviseRaw() { return E_NOTIMPL; }
Result OpcHdaServer::ReadProcessed() { return E_NOTIMPL; }
Result OpcHdaServer::AdviseProcessed() { return E_NOTIMPL; }
Result OpcHdaServer::ReadAtTime() { return E_NOTIMPL; }
Result OpcHdaServer::ReadModified() { return E_NOTIMPL; }
Result OpcHdaServer::ReadAttribute() { return E_NOTIMPL; }
Result OpcHdaServer::Cancel() { return E_NOTIMPL; }

}  // namespace opc
