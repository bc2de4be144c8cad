// Wiping secrets (passwords and what is made of them) from memory before it
// is given back. A plain fill of memory that is about to be freed is a dead
// store the compiler may drop; this one is never dropped.
//
// Thread contract: pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>

namespace base {

// Overwrites size bytes at data with zeros.
void SecureWipe(void* data, size_t size);

// Overwrites the text's characters with zeros, then empties it.
template <class Char>
void SecureWipe(std::basic_string<Char>* text) {
  SecureWipe(text->data(), text->size() * sizeof(Char));
  text->clear();
}

}  // namespace base
