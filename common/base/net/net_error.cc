/*
 * Two independent switches translate errors: one gives a code its log name, the other gives an
 * errno value its code. The names are expanded from the same list that defines the constants, so a
 * code added to that list is named here without further change.
 */
#include "common/base/net/net_error.h"

#include <cerrno>
#include <string>

#include "common/base/logging.h"

namespace base {

const char* NetErrorName(NetError error) {
  switch (error) {
    case net::OK:
      return "OK";
// The label is turned into text without the prefix the constants carry, so ERR_TIMED_OUT prints as
// "TIMED_OUT". Two list entries with one value would not compile, being duplicate cases.
#define NET_ERROR(label, value) \
    case value:                 \
      return #label;
#include "common/base/net/net_error_list.h"
#undef NET_ERROR
  }
  return "net::<unknown>";
}

NetError MapSystemError(int error) {
  switch (error) {
    case 0:
      return net::OK;
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
      return net::ERR_FILE_NOT_FOUND;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
      return net::ERR_INSUFFICIENT_RESOURCES;
    case EACCES:
    case EPERM:
    case EROFS:
    case EBUSY:
      return net::ERR_ACCESS_DENIED;
    case EBADF:
      return net::ERR_INVALID_HANDLE;
    case ENOMEM:
      return net::ERR_OUT_OF_MEMORY;
    // The same result as the default, but named here so that these two leave no line in the log.
    case EIO:
    case ENOTEMPTY:
      return net::ERR_FAILED;
    case ENOSPC:
    case EDQUOT:
      return net::ERR_FILE_NO_SPACE;
    case EEXIST:
      return net::ERR_FILE_EXISTS;
    case EINVAL:
      return net::ERR_INVALID_ARGUMENT;
    case ENAMETOOLONG:
      return net::ERR_FILE_PATH_TOO_LONG;
    case ENOSYS:
    case EOPNOTSUPP:
      return net::ERR_NOT_IMPLEMENTED;
    case EPIPE:
    case ESHUTDOWN:
      return net::ERR_CONNECTION_CLOSED;
    // EWOULDBLOCK equals EAGAIN on Linux, so a label of its own would be a duplicate case.
    case EAGAIN:
    case EINPROGRESS:
      return net::ERR_IO_PENDING;
    case EMSGSIZE:
      return net::ERR_MSG_TOO_BIG;
    case EAFNOSUPPORT:
    case ENETUNREACH:
    case EHOSTUNREACH:
      return net::ERR_ADDRESS_UNREACHABLE;
    case EADDRINUSE:
      return net::ERR_ADDRESS_IN_USE;
    case EADDRNOTAVAIL:
      return net::ERR_ADDRESS_INVALID;
    case ENETDOWN:
      return net::ERR_INTERNET_DISCONNECTED;
    case ENETRESET:
    case ECONNRESET:
      return net::ERR_CONNECTION_RESET;
    case ECONNABORTED:
      return net::ERR_CONNECTION_ABORTED;
    case ENOTCONN:
      return net::ERR_SOCKET_NOT_CONNECTED;
    case ETIMEDOUT:
      return net::ERR_TIMED_OUT;
    case ECONNREFUSED:
      return net::ERR_CONNECTION_REFUSED;
    default:
      break;
  }
  // Only the default case gets here; the other cases have returned.
  LogMessage(4).Append("Unknown error ").AppendInt(error).Append(" mapped to net::ERR_FAILED");
  return net::ERR_FAILED;
}

}  // namespace base
