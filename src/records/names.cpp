/*
 * Interns the records' names once; a set PackageSpec marks completion.
 */
#include "records/names.hpp"

#include "runtime/names.hpp"

namespace records {

Names N;

void init_names() {
    if (N.PackageSpec) return;
    RECORDS_NAME_LIST(RT_NAME_INTERN)
}

}  // namespace records
