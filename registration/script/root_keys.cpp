#include "registration/script/root_keys.h"

namespace vyx {

HKEY FindRootKey(const char* name) {
    for (const RootKeyEntry& row : kRootKeyTable) {
        if (::lstrcmpiA(row.name, name) == 0) {
            return reinterpret_cast<HKEY>(row.key);
        }
    }
    return nullptr;
}

} // namespace vyx
