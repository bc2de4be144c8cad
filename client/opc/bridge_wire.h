// The bridge's wire: JSON-RPC 2.0, one message a line ("\n"), UTF-8. The
// reader takes bytes as they come and hands out whole lines; a line longer
// than kMaxLineBytes is an error the connection does not survive (there is
// no telling where the next message starts). Each line is checked before it
// is parsed: nesting deeper than kMaxNesting is refused without building
// anything.
//
// Thread contract: plain values; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace opc {

inline constexpr size_t kMaxLineBytes = 1 << 20;
inline constexpr int kMaxNesting = 8;

// JSON-RPC error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;

class LineReader {
 public:
  // Appends bytes; false when the line being read has grown past the limit
  // (the reader is then broken for good).
  bool Append(std::string_view bytes);
  // The next whole line without its "\n" (and a "\r" before it).
  std::optional<std::string> Next();
  bool broken() const { return broken_; }
  size_t buffered() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  size_t start_ = 0;  // first byte not handed out
  size_t scanned_ = 0;  // bytes after start_ known to hold no "\n"
  size_t tail_ = 0;  // bytes after the last "\n"
  bool broken_ = false;
};

// The deepest nesting of arrays and objects in a JSON text (strings
// skipped); stops counting past `limit`.
int JsonNesting(std::string_view text, int limit);

// A checked request or notification.
struct RpcMessage {
  nlohmann::json id;  // null for a notification
  std::string method;
  nlohmann::json params;  // an object (empty when absent)
};

struct RpcError {
  int code = 0;
  std::string message;
};

// Parses and checks one line: JSON, nesting, "jsonrpc":"2.0", a string
// method, an id that is a number, string or null, params an object when
// given. On failure the error and, when it could be read, the id.
bool ParseRpcMessage(std::string_view line, RpcMessage* message, RpcError* error,
                     nlohmann::json* id);

// The lines of a reply, an error and a notification.
std::string RpcResultLine(const nlohmann::json& id, const nlohmann::json& result);
std::string RpcErrorLine(const nlohmann::json& id, const RpcError& error);
std::string RpcNotificationLine(std::string_view method, const nlohmann::json& params);

}  // namespace opc
