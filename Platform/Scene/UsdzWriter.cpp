/*
 * Builds the archive in one pass: each file's local header, name, padding and data go straight to
 * the output, while its central directory record collects in a second buffer that is appended
 * after the last file, ahead of the end record. Both records of a file repeat its checksum, sizes
 * and name, so one loop turn writes them from the same values. put16 and put32 write the low byte
 * first, whatever the host's byte order.
 */
#include "Platform/Scene/UsdzWriter.h"

#include <array>
#include <cstdint>

namespace Platform::Scene {

namespace {

// CRC-32 as zip uses it (ISO 3309, reflected polynomial 0xEDB88320).
std::uint32_t crc32(const QByteArray& data) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // For empty data this start value and the final inversion cancel, giving 0.
    std::uint32_t c = 0xFFFFFFFFu;
    for (char byte : data)
        c = table[(c ^ static_cast<std::uint8_t>(byte)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void put16(QByteArray& out, std::uint16_t v) {
    out.append(char(v & 0xFF));
    out.append(char(v >> 8));
}

void put32(QByteArray& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

constexpr std::uint16_t kDosTime = 0;                       // 00:00:00
// Month and day count from 1, so an all-zero date would name no real day.
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1; // 1980-01-01

} // namespace

QByteArray packUsdz(const std::vector<std::pair<QString, QByteArray>>& files) {
    QByteArray out;
    QByteArray central;
    for (const auto& [name, data] : files) {
        const QByteArray utf8 = name.toUtf8();
        // Taken before the header is appended, because the central record must point at the local
        // header, not at the data.
        const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        const std::uint32_t crc = crc32(data);
        // Pad with an extra field so that the data start at a multiple of 64.
        const qsizetype headerEnd = out.size() + 30 + utf8.size();
        // The 4 is the extra field's own id and length, written even when no padding is needed.
        // For a first file with a 10-byte name, headerEnd is 40 and padding 20, so data start at
        // 64. The outer modulo turns a full 64 into 0.
        qsizetype padding = (64 - (headerEnd + 4) % 64) % 64;
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, 0);
        put16(out, 0); // stored
        put16(out, kDosTime);
        put16(out, kDosDate);
        put32(out, crc);
        // Stored data have equal compressed and uncompressed sizes.
        put32(out, static_cast<std::uint32_t>(data.size()));
        put32(out, static_cast<std::uint32_t>(data.size()));
        put16(out, static_cast<std::uint16_t>(utf8.size()));
        // Counts the id and length too, unlike the field's inner length: 24 against 20 in that
        // example.
        put16(out, static_cast<std::uint16_t>(4 + padding));
        out.append(utf8);
        put16(out, 0x1986); // private padding field
        put16(out, static_cast<std::uint16_t>(padding));
        out.append(QByteArray(padding, '\0'));
        out.append(data);

        put32(central, 0x02014b50);
        put16(central, 20);
        put16(central, 20);
        put16(central, 0);
        put16(central, 0);
        put16(central, kDosTime);
        put16(central, kDosDate);
        put32(central, crc);
        put32(central, static_cast<std::uint32_t>(data.size()));
        put32(central, static_cast<std::uint32_t>(data.size()));
        put16(central, static_cast<std::uint16_t>(utf8.size()));
        // The central record has its own extra length, so the padding is not repeated here.
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, offset);
        central.append(utf8);
    }
    const std::uint32_t centralOffset = static_cast<std::uint32_t>(out.size());
    out.append(central);
    // With no files, this 22-byte record is the whole output.
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint16_t>(files.size()));
    put16(out, static_cast<std::uint16_t>(files.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}

} // namespace Platform::Scene
