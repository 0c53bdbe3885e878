#include "records/names.hpp"

#include "runtime/names.hpp"

namespace records {

Names N;

void init_names() {
    if (N.PackageSpec) return;
#define RECORDS_INIT(n) N.n.set(rt::intern(#n));
    RECORDS_NAME_LIST(RECORDS_INIT)
#undef RECORDS_INIT
}

}  // namespace records
