// For the XML library's tests: loading and saving through strings, a
// comparable form of a tree, and xmllint as an independent judge.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "client/xml/xml_node.h"
#include "client/xml/xml_reader.h"
#include "client/xml/xml_tree_walker.h"
#include "client/xml/xml_writer.h"
#include "common/base/string_util.h"
#include "testing/test_support.h"

namespace xml {

inline void LoadString(Node* node, std::string_view text) {
  Reader reader(text);
  node->Load(reader);
}

inline std::string SaveString(const Node& node, bool indent = true) {
  std::string out;
  Writer writer(&out);
  writer.set_indent(indent);
  node.Save(writer);
  return out;
}

// One line per token of the tree, for comparing trees in failure messages.
inline std::string Describe(const Node& node) {
  std::string text;
  TreeWalker walker(node);
  Token token;
  while (walker.Next(&token)) {
    text += std::to_string(static_cast<int>(token.kind)) + " " + token.name;
    for (const auto& [name, value] : token.attributes)
      text += " " + name + "=[" + base::WideToNarrow(value) + "]";
    text += " [" + base::WideToNarrow(token.value) + "]" + (token.empty ? " empty" : "") + "\n";
  }
  return text;
}

inline constexpr char kXmllint[] = "/usr/bin/xmllint";

inline bool HaveXmllint() {
  return access(kXmllint, X_OK) == 0;
}

// Whether xmllint finds the bytes well-formed; *output gets what it said.
inline bool XmllintAccepts(const std::string& bytes, std::string* output) {
  test_support::ScopedTempDir dir("xml_test");
  const std::string file = dir.path() + "/file.xml";
  std::ofstream(file, std::ios::binary) << bytes;
  FILE* pipe = popen((std::string(kXmllint) + " --noout '" + file + "' 2>&1").c_str(), "r");
  if (!pipe) {
    *output = "cannot run xmllint";
    return false;
  }
  output->clear();
  char buffer[512];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output->append(buffer, n);
  const int status = pclose(pipe);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace xml
