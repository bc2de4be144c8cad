// The OPC bridge's reader of what a peer sends: any bytes, cut into reads of
// sizes the input chooses, go through the line reader, and every line
// through the message check. The lines handed out are the stream's pieces
// between newlines, in order, none longer than the limit; a reader that
// broke hands out nothing more; a message that passes is JSON-RPC 2.0 with
// a text method and object params, and an error comes with a known code.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/opc/bridge_wire.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte chooses the read size.
  const size_t step = 1 + data[0] % 64 * 97;
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  opc::LineReader reader;
  size_t next = 0;  // where the next line must start in the stream
  for (size_t at = 0; at < stream.size() && !reader.broken(); at += step) {
    reader.Append(stream.substr(at, step));
    while (std::optional<std::string> line = reader.Next()) {
      Check(line->size() <= opc::kMaxLineBytes);
      Check(stream.substr(next, line->size()) == *line);
      next += line->size();
      if (next < stream.size() && stream[next] == '\r') ++next;
      Check(next < stream.size() && stream[next] == '\n');
      ++next;
      opc::RpcMessage message;
      opc::RpcError error;
      nlohmann::json id;
      if (opc::ParseRpcMessage(*line, &message, &error, &id)) {
        Check(message.params.is_object());
        Check(id.is_null() || id.is_number_integer() || id.is_string());
        // What passed can be answered in one line.
        const std::string reply = opc::RpcResultLine(id, message.params);
        Check(reply.find('\n') == reply.size() - 1);
      } else {
        Check(error.code == opc::kParseError || error.code == opc::kInvalidRequest ||
              error.code == opc::kInvalidParams);
        const std::string reply = opc::RpcErrorLine(id, error);
        Check(reply.find('\n') == reply.size() - 1);
      }
    }
  }
  if (reader.broken()) Check(!reader.Next());
  return 0;
}
