#pragma once
// Packs files into a USDZ archive: an uncompressed zip whose entries' data start at multiples of 64
// bytes, with fixed times, so the same files always give the same bytes. The first file must be the
// scene layer. Names are stored as given (forward slashes, no leading slash).
// Threads: any.

#include <QByteArray>
#include <QString>
#include <utility>
#include <vector>

namespace Platform::Scene {

QByteArray packUsdz(const std::vector<std::pair<QString, QByteArray>>& files);

} // namespace Platform::Scene
