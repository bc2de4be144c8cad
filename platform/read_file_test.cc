/*
 * Puts one kind of thing after another at the same path and compares what the read, its error text
 * and the link text say about it. Each table row carries a function that makes the thing and the
 * results expected; the loop clears the path before each row, so none meets what an earlier one
 * left there.
 */
#include "platform/read_file.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "gtest/gtest.h"
#include "testing/test_support.h"

namespace platform {
namespace {

constexpr size_t kBound = 100;

// Every kind of thing a path can name, each read with the same bound: only
// a regular file (also through a link) of at most the bound is read, and
// nothing else makes the read wait or fills the memory. Only a link to
// nothing is told as one.
TEST(ReadFileTest, ReadsOnlyARegularFileUpToTheBound) {
  test_support::ScopedTempDir dir("read_file");
  const std::string path = dir.path() + "/file";
  struct Case {
    const char* what;
    std::function<void()> make;
    int error;
    // Must be empty for every row that expects an error, since a failed read clears the string.
    std::string bytes;
    // When empty, the error text is not compared.
    const char* text;
    std::string dangling = {};  // DanglingLinkText
  };
  // The functions capture `path` and `dir` by reference and run only in the loop below, not while
  // the table is built.
  const Case kCases[] = {
      {"a regular file", [&] { std::ofstream(path) << "key=value\n"; }, 0, "key=value\n", ""},
      {"an empty file", [&] { std::ofstream{path}; }, 0, "", ""},
      {"a file of the bound",
       [&] { std::ofstream(path) << std::string(kBound, 'x'); }, 0, std::string(kBound, 'x'), ""},
      {"a link to a regular file",
       [&] {
         std::ofstream(dir.path() + "/target") << "через ссылку";
         std::filesystem::create_symlink(dir.path() + "/target", path);
       },
       0, "через ссылку", ""},
      {"a file one byte over the bound",
       [&] { std::ofstream(path) << std::string(kBound + 1, 'x'); }, kFileTooLarge, "",
       "is larger than 100 bytes"},
      {"a sparse file of 1.5 GB",
       [&] {
         std::ofstream{path};
         // Sets the length without writing data: 1536 << 20 is 1,610,612,736 bytes, refused by
         // size alone.
         std::filesystem::resize_file(path, 1536ull << 20);
       },
       kFileTooLarge, "", "is larger than 100 bytes"},
      {"a FIFO with no writer", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
       kNotRegularFile, "", "is not a regular file"},
      {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", path); },
       kNotRegularFile, "", "is not a regular file"},
      {"a folder", [&] { std::filesystem::create_directory(path); }, kNotRegularFile, "",
       "is not a regular file"},
      {"nothing", [] {}, ENOENT, "", "cannot be read: No such file or directory"},
      {"a link to nothing",
       [&] { std::filesystem::create_symlink(dir.path() + "/mount/file", path); }, ENOENT, "",
       "cannot be read: No such file or directory",
       "is a link to " + dir.path() + "/mount/file, which does not exist"},
      {"a file that may not be read",
       [&] {
         // Root may read a file whatever its mode, so the row expects the byte "x" for root and
         // EACCES for other users.
         std::ofstream(path) << "x";
         std::filesystem::permissions(path, std::filesystem::perms::none);
       },
       getuid() == 0 ? 0 : EACCES, getuid() == 0 ? "x" : "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Removes a link itself, not its target, and accepts a path with nothing there, as on the
    // first pass.
    std::filesystem::remove_all(path);
    c.make();
    // Old content in the string shows that it is replaced or emptied, not appended to or left
    // alone.
    std::string bytes = "left over";
    EXPECT_EQ(ReadRegularFile(path, kBound, &bytes), c.error);
    EXPECT_EQ(bytes, c.bytes);
    if (c.text[0] != '\0') {
      EXPECT_EQ(ReadFileErrorText(c.error, kBound), c.text);
    }
    EXPECT_EQ(DanglingLinkText(path), c.dangling);
  }
}

}  // namespace
}  // namespace platform
