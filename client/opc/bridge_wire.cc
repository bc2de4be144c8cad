/*
 * Cuts a byte stream into lines and turns a line into a checked JSON-RPC message, or builds the
 * lines to send back. Bytes go in through LineReader::Append, whole lines come out of Next, and
 * ParseRpcMessage measures the nesting with JsonNesting before it parses one. A reader that has
 * met an overlong line stays broken and gives nothing more.
 */
#include "client/opc/bridge_wire.h"

namespace opc {

bool LineReader::Append(std::string_view bytes) {
  if (broken_) return false;
  // Drop what was handed out before growing.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    // Erasing only once at least half the buffer is used up keeps the copying small when many
    // short lines are taken. scanned_ counts from start_, so it stays right after the shift.
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
  // The unterminated end may be a line of kMaxLineBytes and its "\r".
  const size_t newline = bytes.rfind('\n');
  // Only the new bytes are searched. With 2 bytes pending, adding "c\nde" puts the newline at 1
  // and leaves 4 - 1 - 1 = 2; adding "cde" instead gives 2 + 3 = 5.
  tail_ = newline == std::string_view::npos ? tail_ + bytes.size() : bytes.size() - newline - 1;
  if (tail_ > kMaxLineBytes + 1) {
    broken_ = true;
    // Whole lines not yet taken by Next are dropped too.
    buffer_.clear();
    start_ = scanned_ = tail_ = 0;
    return false;
  }
  return true;
}

std::optional<std::string> LineReader::Next() {
  if (broken_) return std::nullopt;
  // Resumes after the bytes already searched, so a long line arriving in small pieces is not
  // scanned from its start each time.
  const size_t end = buffer_.find('\n', start_ + scanned_);
  if (end == std::string::npos) {
    scanned_ = buffer_.size() - start_;
    return std::nullopt;
  }
  size_t line_end = end;
  // The comparison with start_ keeps an empty line from looking at a byte before its own start.
  if (line_end > start_ && buffer_[line_end - 1] == '\r') --line_end;
  std::string line = buffer_.substr(start_, line_end - start_);
  start_ = end + 1;
  scanned_ = 0;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  // Append measures only the unterminated end, so a long line that arrives together with its "\n"
  // is caught here. The "\r" is already off and does not count.
  if (line.size() > kMaxLineBytes) {
    broken_ = true;
    return std::nullopt;
  }
  return line;
}

// For {"a":[1]} the result is 2. Past the limit it returns at once with limit + 1, so the rest of
// a hostile or huge text is not walked.
int JsonNesting(std::string_view text, int limit) {
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      // An escaped character never ends the string: in "a\"[" the inner quote is skipped and the
      // bracket stays text.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      if (deepest > limit) return deepest;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

bool ParseRpcMessage(std::string_view line, RpcMessage* message, RpcError* error,
                     nlohmann::json* id) {
  *id = nullptr;
  if (JsonNesting(line, kMaxNesting) > kMaxNesting) {
    *error = {kInvalidRequest, "nesting too deep"};
    return false;
  }
  // The last argument turns exceptions off; a syntax error or bad UTF-8 gives a discarded value
  // instead.
  nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
  if (value.is_discarded()) {
    *error = {kParseError, "not JSON"};
    return false;
  }
  if (!value.is_object()) {
    *error = {kInvalidRequest, "not an object"};
    return false;
  }
  // The id is read before the other members so that the errors below can be answered with it.
  auto found = value.find("id");
  if (found != value.end()) {
    if (!found->is_number_integer() && !found->is_string() && !found->is_null()) {
      *error = {kInvalidRequest, "bad id"};
      return false;
    }
    *id = *found;
  }
  auto version = value.find("jsonrpc");
  if (version == value.end() || *version != "2.0") {
    *error = {kInvalidRequest, "not JSON-RPC 2.0"};
    return false;
  }
  auto method = value.find("method");
  if (method == value.end() || !method->is_string()) {
    *error = {kInvalidRequest, "no method"};
    return false;
  }
  auto params = value.find("params");
  if (params != value.end() && !params->is_object()) {
    *error = {kInvalidParams, "params must be an object"};
    return false;
  }
  // The message is filled only after every check has passed, so a refused line leaves it
  // untouched. An explicit null id and an absent one look the same from here on.
  message->id = *id;
  message->method = method->get<std::string>();
  message->params = params != value.end() ? std::move(*params) : nlohmann::json::object();
  return true;
}

namespace {

// The -1 indent writes everything on one line and line breaks inside texts are escaped, so the
// only raw "\n" is the one added at the end.
std::string Line(const nlohmann::json& value) {
  // Texts that are not valid UTF-8 are written with replacement characters
  // rather than throwing.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string RpcResultLine(const nlohmann::json& id, const nlohmann::json& result) {
  return Line({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
}

std::string RpcErrorLine(const nlohmann::json& id, const RpcError& error) {
  return Line({{"jsonrpc", "2.0"},
               {"id", id},
               {"error", {{"code", error.code}, {"message", error.message}}}});
}

std::string RpcNotificationLine(std::string_view method, const nlohmann::json& params) {
  return Line({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
}

}  // namespace opc
