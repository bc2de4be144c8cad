// The ".sde" scheme file: UTF-8 XML whose structure resources/client/
// scheme.xsd states. A root "scheme" (title, page size, background) holds
// nested "element"s; an element holds, in this order, its own "attr" pairs,
// its "binding"s (each a list of "attr" pairs), a switch's "look"s (fill and
// stroke per state text) and its child elements.
//
// Scheme files come from outside, so the reader keeps bounds: the file's
// size, elements nested at most kMaxDepth deep, at most kMaxElements
// elements, attribute and binding counts, finite numbers within
// kMaxCoordinate, and everything the schema refuses (an unknown kind,
// element or attribute, a malformed number or colour, a wrong root, a
// truncated file). A file that breaks any of them gives no document and
// the reason. Only a regular file is read, opened without waiting and
// looked at before a byte is read (platform/read_file.h): a FIFO or a
// device saved as a scheme cannot hold up the program. Nothing recurses on
// the input.
//
// Thread contract: pure functions; any thread (the document they make then
// belongs to the caller's).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "client/scheme/scheme_document.h"

namespace scheme {

inline constexpr size_t kMaxFileSize = 16 * 1024 * 1024;
inline constexpr int kMaxDepth = 32;
inline constexpr int kMaxElements = 100000;
inline constexpr int kMaxAttributes = 256;
inline constexpr int kMaxBindings = 64;
inline constexpr int kMaxLooks = 64;
inline constexpr double kMaxCoordinate = 1e6;

// Reads a scheme from the bytes of a file; null (and the reason in *error,
// when given) for anything the format does not allow.
std::shared_ptr<Document> ParseScheme(std::string_view bytes, std::string* error = nullptr);

// Reads the scheme file at `path`; null when it cannot be read or is
// refused, with the reason in *error when given (the caller logs it).
std::shared_ptr<Document> LoadSchemeFile(const std::string& path, std::string* error = nullptr);

// Whether `name` is a bare scheme file name: not empty, no '/', '\' or
// NUL, no leading '.', ending ".sde" in any case. Names from descriptors,
// hyperlinks and caches must be such before they are joined to a folder.
bool IsSchemeFileName(std::string_view name);

// A number as the format writes them: decimal, finite (no "inf" or "nan");
// false for anything else.
bool ParseSchemeNumber(std::string_view text, double* number);

// The document as file bytes; what ParseScheme reads back into the same
// document, which writes the same bytes again.
std::string WriteScheme(const Document& document);

}  // namespace scheme
