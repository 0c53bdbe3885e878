// The runtime's own words: the protocol names it calls and the constants it
// needs, interned once when the module first loads and kept for the life of
// the process. The layers above keep theirs in one table of their own
// (vocabulary/vocabulary.hpp), built with intern(); a word both need is
// declared in one of the two only (tests/test_source_rules.py).
#pragma once
#include "runtime/lifetime.hpp"

namespace rt {

struct RuntimeNames {
    ProcessRef close;                // "close"
    ProcessRef throw_;               // "throw"
    ProcessRef __builtins__;         // "__builtins__"
    ProcessRef __name__;             // "__name__"
    ProcessRef default_format_spec;  // "": what format(value) passes
};

// Filled by init_names(); valid for the rest of the process once a load began.
extern RuntimeNames runtime_names;

// Creates the strings once; later calls do nothing. Throws PyError.
void init_names();

// An interned str for `text` (a new reference). Throws PyError.
Ref intern(const char* text);

}  // namespace rt
