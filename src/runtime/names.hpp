// The runtime's own words: the protocol names it calls and the constants it
// needs, interned once when the module first loads and kept for the life of
// the process. The system code keeps its vocabulary in tables of its own
// (records/names.hpp, resolver/names.hpp, the collaborators), built the same
// way with intern().
#pragma once
#include "runtime/lifetime.hpp"

namespace rt {

struct Names {
    ProcessRef close;         // "close"
    ProcessRef throw_;        // "throw"
    ProcessRef __builtins__;  // "__builtins__"
    ProcessRef __name__;      // "__name__"
    ProcessRef empty;         // "": the format spec of format(value)
};

// Filled by init_names(); valid for the rest of the process once a load began.
extern Names N;

// Creates the strings once; later calls do nothing. Throws PyError.
void init_names();

// An interned str for `text` (a new reference). Throws PyError.
Ref intern(const char* text);

}  // namespace rt

// A vocabulary table is written once as a list macro LIST(X) of identifiers:
// `LIST(RT_NAME_FIELD)` declares one member per word inside the table's struct,
// and `LIST(RT_NAME_INTERN)` fills each member of the table `N` with the
// interned word spelled like it.
#define RT_NAME_FIELD(n) ::rt::ProcessRef n;
#define RT_NAME_INTERN(n) N.n.set(::rt::intern(#n));
