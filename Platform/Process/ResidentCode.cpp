#include "Platform/Process/ResidentCode.h"

#include <QFile>
#include <sys/mman.h>

namespace Platform::ResidentCode {

namespace {

// "7f9a44000000-7f9a465bc000 r-xp 00000000 fe:00 1234   /usr/lib/libX.so (deleted)": the range, the
// permissions and the path (empty for an anonymous mapping; "[heap]" and the like for the kernel's).
struct Header {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    QByteArrayView permissions;
    QByteArrayView path;
};

bool isHeader(QByteArrayView line) {
    // A header starts with a hexadecimal range; a field line with a capitalised name and a colon.
    const qsizetype dash = line.indexOf('-');
    if (dash <= 0)
        return false;
    for (qsizetype i = 0; i < dash; ++i) {
        const char c = line[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

bool readHeader(QByteArrayView line, Header& header) {
    qsizetype at = 0;
    auto nextField = [&]() -> QByteArrayView {
        while (at < line.size() && line[at] == ' ')
            ++at;
        const qsizetype from = at;
        while (at < line.size() && line[at] != ' ')
            ++at;
        return line.sliced(from, at - from);
    };
    const QByteArrayView range = nextField();
    header.permissions = nextField();
    nextField(); // offset
    nextField(); // device
    nextField(); // inode
    while (at < line.size() && line[at] == ' ')
        ++at;
    header.path = line.sliced(at);

    const qsizetype dash = range.indexOf('-');
    bool startRead = false;
    bool endRead = false;
    header.start = range.first(dash).toULongLong(&startRead, 16);
    header.end = range.sliced(dash + 1).toULongLong(&endRead, 16);
    return startRead && endRead && header.end > header.start && header.permissions.size() == 4;
}

// The value of a "Name:   123 kB" field in bytes, or -1 when the line is another field.
std::int64_t fieldBytes(QByteArrayView line, QByteArrayView name) {
    if (!line.startsWith(name) || line.size() <= name.size() || line[name.size()] != ':')
        return -1;
    QByteArrayView value = line.sliced(name.size() + 1).trimmed();
    if (!value.endsWith(" kB"))
        return -1;
    bool read = false;
    const qlonglong kilobytes = value.chopped(3).trimmed().toLongLong(&read);
    return read && kilobytes >= 0 ? kilobytes * 1024 : -1;
}

QString fileName(QByteArrayView path) {
    const qsizetype slash = path.lastIndexOf('/');
    return QString::fromUtf8(path.sliced(slash + 1));
}

} // namespace

std::vector<Mapping> mappings(QByteArrayView smaps, QStringView library) {
    std::vector<Mapping> found;
    bool inLibrary = false; // the lines read belong to a mapping of the library
    std::int64_t written = 0;
    bool writable = true;
    auto finish = [&] {
        if (inLibrary)
            found.back().clean = !writable && written == 0;
        inLibrary = false;
    };
    qsizetype from = 0;
    while (from < smaps.size()) {
        qsizetype to = smaps.indexOf('\n', from);
        if (to < 0)
            to = smaps.size();
        const QByteArrayView line = smaps.sliced(from, to - from);
        from = to + 1;

        if (isHeader(line)) {
            finish();
            Header header;
            if (!readHeader(line, header) || !header.path.startsWith('/'))
                continue;
            QByteArrayView path = header.path;
            if (path.endsWith(" (deleted)"))
                path.chop(10);
            if (!fileName(path).startsWith(library))
                continue;
            Mapping mapping;
            mapping.start = header.start;
            mapping.end = header.end;
            mapping.path = QString::fromUtf8(path);
            found.push_back(std::move(mapping));
            inLibrary = true;
            written = 0;
            // Private and not writable: 'r', '-' or 'w', 'x' or '-', then 'p' (private) or 's'.
            writable = header.permissions[1] != '-' || header.permissions[3] != 'p';
            continue;
        }
        if (!inLibrary)
            continue;
        if (const std::int64_t rss = fieldBytes(line, "Rss"); rss >= 0) {
            found.back().residentBytes = rss;
            continue;
        }
        // Pages written in this process (or copied from the file on a write, then perhaps swapped out)
        // hold what the file does not: dropping them would lose it.
        for (const QByteArrayView name :
             {QByteArrayView("Private_Dirty"), QByteArrayView("Anonymous"), QByteArrayView("Swap")}) {
            if (const std::int64_t bytes = fieldBytes(line, name); bytes > 0)
                written += bytes;
        }
    }
    finish();
    return found;
}

std::vector<Mapping> ownMappings(QStringView library) {
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return {};
    // A /proc file has no size: read it to its end.
    const QByteArray text = smaps.readAll();
    return mappings(text, library);
}

std::int64_t cleanResidentBytes(const std::vector<Mapping>& of) {
    std::int64_t bytes = 0;
    for (const Mapping& mapping : of) {
        if (mapping.clean)
            bytes += mapping.residentBytes;
    }
    return bytes;
}

std::int64_t release(const std::vector<Mapping>& of) {
    std::int64_t released = 0;
    for (const Mapping& mapping : of) {
        if (!mapping.clean || mapping.residentBytes == 0)
            continue;
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the kernel's address of the mapping
        if (::madvise(reinterpret_cast<void*>(mapping.start), mapping.end - mapping.start, MADV_DONTNEED) ==
            0)
            released += mapping.residentBytes;
    }
    return released;
}

} // namespace Platform::ResidentCode
