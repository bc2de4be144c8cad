/*
 * Checks the line reader with chunks that split or join lines and with lines at the size limit,
 * then runs a table of messages through the parser and looks at the lines built for sending. The
 * limit is tested from both sides because Append and Next each enforce part of it.
 */
#include "client/opc/bridge_wire.h"

#include "gtest/gtest.h"

namespace opc {
namespace {

TEST(LineReaderTest, HandsOutWholeLinesWhateverTheChunks) {
  LineReader reader;
  EXPECT_TRUE(reader.Append("{\"a\":1}\r\n{\"b\""));
  EXPECT_EQ(reader.Next(), "{\"a\":1}");
  EXPECT_EQ(reader.Next(), std::nullopt);  // a truncated line waits
  // The second "\n" ends an empty line, which must come out as an empty string and not as "nothing
  // yet".
  EXPECT_TRUE(reader.Append(":2}\n\n"));
  EXPECT_EQ(reader.Next(), "{\"b\":2}");
  EXPECT_EQ(reader.Next(), "");
  EXPECT_EQ(reader.Next(), std::nullopt);
  EXPECT_EQ(reader.buffered(), 0u);
}

TEST(LineReaderTest, ALineOfTheLimitPassesOneByteMoreBreaksTheReader) {
  for (size_t extra : {0, 1}) {
    LineReader reader;
    const std::string line(kMaxLineBytes + extra, 'x');
    // In small pieces, as a slow peer sends.
    bool ok = true;
    // The limit is 1048576 bytes, that is 256 pieces of 4096; the extra byte makes a 257th piece.
    // Append still accepts that byte, since it could be a "\r", so it is Next that breaks the
    // reader once the "\n" is in.
    for (size_t at = 0; at < line.size() && ok; at += 4096)
      ok = reader.Append(std::string_view(line).substr(at, 4096));
    if (ok) ok = reader.Append("\n");
    std::optional<std::string> got = ok ? reader.Next() : std::nullopt;
    if (extra == 0) {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->size(), kMaxLineBytes);
    } else {
      EXPECT_FALSE(got);
      EXPECT_TRUE(reader.broken());
      EXPECT_FALSE(reader.Append("{}\n"));  // broken for good
    }
  }
}

TEST(LineReaderTest, ALongLineAfterAShortOneInOneChunkIsCaught) {
  LineReader reader;
  std::string bytes = "{}\n" + std::string(kMaxLineBytes + 5, 'y') + "\n";
  // The chunk ends in "\n", so no unterminated end is left for Append to object to. The short line
  // must still come out before the long one breaks the reader.
  reader.Append(bytes);
  EXPECT_EQ(reader.Next(), "{}");
  EXPECT_EQ(reader.Next(), std::nullopt);
  EXPECT_TRUE(reader.broken());
}

TEST(RpcMessageTest, ChecksEveryMessage) {
  struct Case {
    std::string line;
    int error;  // 0: accepted
    const char* id;  // the id read back, as JSON
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"TypeLibrary"})", 0, "1"},
      {R"({"jsonrpc":"2.0","method":"X","params":{"a":[1,{"b":2}]}})", 0, "null"},
      {R"({"jsonrpc":"2.0","id":"x","method":"M","params":{}})", 0, "\"x\""},
      {R"({"jsonrpc":"2.0","id":1,"method":"M")", kParseError, "null"},  // truncated
      {"not json", kParseError, "null"},
      {R"([1,2])", kInvalidRequest, "null"},
      {R"({"id":4,"method":"M"})", kInvalidRequest, "4"},
      {R"({"jsonrpc":"1.0","id":4,"method":"M"})", kInvalidRequest, "4"},
      {R"({"jsonrpc":"2.0","id":[1],"method":"M"})", kInvalidRequest, "null"},
      {R"({"jsonrpc":"2.0","id":5,"method":7})", kInvalidRequest, "5"},
      {R"({"jsonrpc":"2.0","id":6,"method":"M","params":[1]})", kInvalidParams, "6"},
      {"{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"M\",\"params\":{\"s\":\"\xff\"}}", kParseError,
       "null"},  // not UTF-8
      // Nesting: eight levels pass, nine do not; brackets inside texts do not count.
      {R"({"jsonrpc":"2.0","id":8,"method":"M","params":{"a":[[[[[[1]]]]]]}})", 0, "8"},
      {R"({"jsonrpc":"2.0","id":9,"method":"M","params":{"a":[[[[[[[1]]]]]]]}})", kInvalidRequest,
       "null"},
      {R"({"jsonrpc":"2.0","id":10,"method":"M","params":{"a":"[[[[[[[[[[[["}})", 0, "10"},
      {std::string(100000, '['), kInvalidRequest, "null"},
  };
  // The deepest accepted case counts 1 for the message, 1 for params and 6 arrays, 8 in all. A
  // seventh array makes 9, and its id reads back as null because the refusal comes before parsing.
  for (const auto& c : cases) {
    RpcMessage message;
    RpcError error;
    nlohmann::json id;
    const bool ok = ParseRpcMessage(c.line, &message, &error, &id);
    // The text shown on failure is cut to 80 bytes, as one case is 100000 brackets long.
    EXPECT_EQ(ok ? 0 : error.code, c.error) << c.line.substr(0, 80);
    EXPECT_EQ(id.dump(), c.id) << c.line.substr(0, 80);
  }
}

TEST(RpcMessageTest, LinesAreSingleAndSurviveBadText) {
  // The text holds a line break and a byte that is not UTF-8: the first must be escaped and the
  // second replaced, without a throw.
  const std::string line = RpcNotificationLine("N", {{"text", "a\nb\xff"}});
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  // nlohmann::json keeps object keys sorted, so "error" comes before "id" whatever order they were
  // given in.
  EXPECT_EQ(RpcErrorLine(3, {kMethodNotFound, "no"}),
            "{\"error\":{\"code\":-32601,\"message\":\"no\"},\"id\":3,\"jsonrpc\":\"2.0\"}\n");
}

}  // namespace
}  // namespace opc
