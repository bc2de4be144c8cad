// opc-probe: a client of the OPC bridge. It finds a class by its ProgID
// (or through CurVer) in the registration files, connects to the socket
// the file names and calls the classes' methods.
//
//   opc-probe [--class PROGID] [--socket PATH] [--timeout MS] COMMAND
//     browse [--flat] [POSITION]  names of the branches, then of the leaves,
//                                 at the position (root when absent), or
//                                 with --flat the item ids below it
//     watch ITEM...               a JSON line per change until the server
//                                 ends the stream
//     hda-handles ITEM...         "<item>\t<handle or ->\t0x<code>" a line
//     call METHOD [PARAMS]        one call on a new object of the class
//                                 ("this" filled in unless given); prints
//                                 the result
//     --script FILE               JSON-RPC lines from a file ("-": standard
//                                 input) sent in one write; prints each
//                                 reply line
//
// Exit codes: 0 done; 1 a call answered a failure code or an error; 2
// usage; 3 no server (no registration, nobody at the socket, or the server
// went before it answered).
//
// Thread contract: a program of one thread.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace opc::probe {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoServer = 3;

int RunProbe(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace opc::probe
