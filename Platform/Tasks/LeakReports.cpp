#include "Platform/Tasks/LeakReports.h"

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>
#include <string_view>
#include <vector>
#endif

namespace Platform {

void keepGlDriversMapped() {
#if defined(__SANITIZE_ADDRESS__)
    std::vector<const char*> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* found) {
            const std::string_view path = info->dlpi_name ? info->dlpi_name : "";
            if (path.ends_with("_dri.so"))
                static_cast<std::vector<const char*>*>(found)->push_back(info->dlpi_name);
            return 0;
        },
        &drivers);
    // Opening a loaded object again with RTLD_NODELETE keeps it mapped after its last dlclose(); the
    // reference this takes is never given back, on purpose.
    for (const char* path : drivers)
        (void)dlopen(path, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

} // namespace Platform
