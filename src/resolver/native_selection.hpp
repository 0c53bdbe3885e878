// Version selection answered by the native engine while packaging is
// untouched. Whatever the engine does not decide exactly is handed back: the
// caller then runs the whole call with packaging, as if the engine did not
// exist. Nothing here runs Python code or allocates per listed version.
#pragma once
#include "runtime/function.hpp"
#include "versions/engine.hpp"

#include <optional>

namespace resolver {

// A version specifier parsed by the engine before the index is asked.
class NativeSpecifier {
public:
    // Parses `version_spec` (an exact str) when the engine may answer for the
    // names `fn` sees now; false when packaging must build it (engine off, or
    // the engine hands the text back or finds it invalid).
    bool prepare(const rt::FunctionObject* fn, rt::Borrowed version_spec);
    bool prepared() const { return family_.has_value(); }
    // The parsed set; `version_spec` is the str given to prepare().
    const versions::SpecifierSet& set(rt::Borrowed version_spec);

    // SpecifierSet(version_spec) built by packaging's class, which the module
    // name held when this was prepared: what a call handed back after the
    // index was asked uses in its place (the name may have changed since).
    // The one difference from building it before the await: when code changed
    // packaging itself meanwhile (which turns the engine off), the changed
    // class builds it.
    rt::Ref build_with_packaging(rt::Borrowed version_spec) const;

private:
    std::optional<versions::Family> family_;
    versions::SpecifierSet own_;  // the parse of a text too long to keep (parse_memo.hpp)
    bool owned_ = false;
};

// The chosen listed string, or a null Ref when no listed version qualifies;
// nullopt when the call must run with packaging. `versions` is what the index
// returned. Decided natively only for an exact list of exact str while
// packaging is still untouched.
//   newest stable release contained in `specifier`, prepared from `version_spec`:
std::optional<rt::Ref> native_best_match(const rt::FunctionObject* fn, NativeSpecifier& specifier,
                                         rt::Borrowed version_spec, rt::Borrowed versions);
//   newest stable release:
std::optional<rt::Ref> native_latest(const rt::FunctionObject* fn, rt::Borrowed versions);

}  // namespace resolver
