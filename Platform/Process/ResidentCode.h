#pragma once
// ResidentCode: the pages of a shared library's code that sit in this process's resident set, and
// handing them back to the kernel once the process has stopped running that code.
//
// The software renderer's shader compiler (LLVM) is the case in point: it runs while a new material's
// shaders compile — the first frames, the first glow — and not again while the character idles, yet
// the tens of megabytes of its code it touched stay mapped into the process, where they count in its
// resident set and where the kernel's reclaim shelters them as executable pages in use. release() drops
// them from the process (madvise MADV_DONTNEED): they leave the resident set and remain only as the
// file's page cache, which the kernel frees first when memory is short. The next call into the library
// maps each page it needs back in from that cache (or from the file once the cache has let it go),
// with the same bytes: nothing is lost, a later compile only starts a little slower.
//
// Only mappings that hold nothing but the file's own bytes are released: not writable, no page written
// or copied (smaps' Private_Dirty, Anonymous and Swap all 0). The loader's relocated tables ("read-only after
// relocation") are dirty, and are kept.
//
// Threads: any, and it may run while another thread executes the library: a page dropped under a
// running thread is faulted back in, as after the kernel's own reclaim.

#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <vector>

namespace Platform::ResidentCode {

struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    QString path;
    std::int64_t residentBytes = 0;
    bool clean = false; // not writable, nothing written or copied: the file's own bytes only
};

// The file-backed mappings listed in `smaps` (the text of /proc/<pid>/smaps) whose file's name begins
// with `library` (e.g. "libLLVM"); a line it cannot read is skipped.
[[nodiscard]] std::vector<Mapping> mappings(QByteArrayView smaps, QStringView library);

// The same for this process, read from /proc/self/smaps (empty if it cannot be read).
[[nodiscard]] std::vector<Mapping> ownMappings(QStringView library);

// The resident bytes of the clean ones among `of`.
[[nodiscard]] std::int64_t cleanResidentBytes(const std::vector<Mapping>& of);

// Drops the clean mappings among `of` from this process's resident set; returns the bytes they held.
std::int64_t release(const std::vector<Mapping>& of);

} // namespace Platform::ResidentCode
