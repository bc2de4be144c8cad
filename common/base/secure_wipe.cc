/*
 * Wipes through explicit_bzero; with size zero, data is never touched.
 */
#include "common/base/secure_wipe.h"

#include <string.h>

namespace base {

void SecureWipe(void* data, size_t size) {
  if (size != 0) explicit_bzero(data, size);
}

}  // namespace base
