#include "resolver/native_selection.hpp"

#include "runtime/call.hpp"
#include "resolver/parse_memo.hpp"
#include "resolver/selection_memo.hpp"
#include "resolver/version_guard.hpp"

#include <string_view>

namespace resolver {

using rt::Ref;

namespace {

// The characters of an exact ASCII str; nullopt for anything else (a str
// subclass can run code, non-ASCII text is packaging's to decide).
std::optional<std::string_view> ascii_text(rt::Borrowed object) {
    if (!PyUnicode_CheckExact(object) || !PyUnicode_IS_ASCII(object)) return std::nullopt;
    return std::string_view(static_cast<const char*>(PyUnicode_DATA(object)),
                            static_cast<std::size_t>(PyUnicode_GET_LENGTH(object)));
}

// The selection rule of highest() in version_selection.cpp over the
// engine's versions: the index of the highest stable listed version
// (contained in `set` when given), among equal versions the one listed
// first; kNoneQualifies or kHandedBack. `listed` is exactly a list of exact
// ASCII str. Kept equal to highest() by test_generated_selections_match and
// test_chosen_selections_match in tests/test_native_selection.py.
Py_ssize_t choose(const versions::SpecifierSet* set, versions::Family family, rt::Borrowed listed) {
    versions::Version scratch[2];  // for texts not kept: the best so far and the one being examined, by turns
    int free_scratch = 0;
    const versions::Version* best_version = nullptr;
    Py_ssize_t best = kNoneQualifies;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(listed.get()); ++i) {
        rt::Borrowed item = PyList_GET_ITEM(listed.get(), i);
        std::string_view text(static_cast<const char*>(PyUnicode_DATA(item)),
                              static_cast<std::size_t>(PyUnicode_GET_LENGTH(item)));
        ParsedVersion parsed = parse_listed_version(item, text, best_version, scratch[free_scratch]);
        if (parsed.outcome == versions::Outcome::invalid) continue;
        if (parsed.outcome != versions::Outcome::ok) return kHandedBack;
        const versions::Version& candidate = *parsed.version;
        if (versions::is_prerelease(candidate) || versions::is_devrelease(candidate)) continue;
        if (set) {
            bool inside = false;
            if (versions::contains(*set, candidate, family, inside) != versions::Outcome::ok) return kHandedBack;
            if (!inside) continue;
        }
        if (best < 0 || versions::compare(*best_version, candidate) < 0) {
            best = i;
            best_version = &candidate;
            if (best_version == &scratch[free_scratch]) free_scratch = 1 - free_scratch;
        }
    }
    return best;
}

// The answer as the callers take it: the chosen listed str, a null Ref, or
// nullopt when packaging must make the call.
std::optional<Ref> chosen(Py_ssize_t answer, rt::Borrowed listed) {
    if (answer == kHandedBack) return std::nullopt;
    if (answer == kNoneQualifies) return Ref();
    return Ref::borrow(PyList_GET_ITEM(listed.get(), answer));
}

// The selection from `listed` (exactly a list) under `family`: the kept
// answer when the same texts were chosen from before, else chosen now and
// kept. `specifier` is the set's text and object (none for the newest stable
// release); `set` gives the parsed set, asked for only when choosing.
template <class GetSet>
std::optional<Ref> selection(versions::Family family, std::optional<std::string_view> specifier,
                             rt::Borrowed specifier_object, rt::Borrowed listed, GetSet set) {
    if (std::optional<Py_ssize_t> kept =
            SelectionKey::recall_for_same_objects(family, specifier, specifier_object, listed))
        return chosen(*kept, listed);
    std::optional<SelectionKey> key = SelectionKey::of(family, specifier, specifier_object, listed);
    if (!key) return std::nullopt;
    if (std::optional<Py_ssize_t> kept = key->recall()) return chosen(*kept, listed);
    Py_ssize_t answer = choose(set(), family, listed);
    key->keep(answer);
    return chosen(answer, listed);
}

}  // namespace

bool NativeSpecifier::prepare(const rt::FunctionObject* fn, rt::Borrowed version_spec) {
    std::optional<versions::Family> family = untouched_packaging(fn->globals, fn->builtins);
    if (!family) return false;
    std::optional<std::string_view> text = ascii_text(version_spec);
    if (!text) return false;
    ParsedSpecifierSet parsed = parse_specifier_text(version_spec, *text, *family, own_);
    if (parsed.outcome != versions::Outcome::ok) return false;
    family_ = family;
    owned_ = parsed.set == &own_;
    return true;
}

const versions::SpecifierSet& NativeSpecifier::set(rt::Borrowed version_spec) {
    if (owned_) return own_;
    // The kept parse may have given its slot to another text meanwhile;
    // parsing the same text again gives the same set.
    return *parse_specifier_text(version_spec, *ascii_text(version_spec), *family_, own_).set;
}

Ref NativeSpecifier::build_with_packaging(rt::Borrowed version_spec) const {
    return rt::call(recorded_specifier_set(), version_spec);
}

std::optional<Ref> native_best_match(const rt::FunctionObject* fn, NativeSpecifier& specifier,
                                     rt::Borrowed version_spec, rt::Borrowed versions) {
    if (!specifier.prepared()) return std::nullopt;
    std::optional<versions::Family> family = untouched_packaging(fn->globals, fn->builtins);
    if (!family || !PyList_CheckExact(versions)) return std::nullopt;
    return selection(*family, ascii_text(version_spec), version_spec, versions,
                     [&] { return &specifier.set(version_spec); });
}

std::optional<Ref> native_latest(const rt::FunctionObject* fn, rt::Borrowed versions) {
    std::optional<versions::Family> family = untouched_packaging(fn->globals, fn->builtins);
    if (!family || !PyList_CheckExact(versions)) return std::nullopt;
    return selection(*family, std::nullopt, nullptr, versions,
                     []() -> const versions::SpecifierSet* { return nullptr; });
}

}  // namespace resolver
