#pragma once
// The wearables' parts, built from low-poly shapes in code. Each catalogue piece gets a top node holding
// the named parts its fitting looks for, each modelled around its own origin at the reference size:
//   link      a chain link one unit long (centre to centre), in the xy plane, along x
//   bead      a bead one unit across
//   pendant   hangs from its origin down −z, facing −y, about two units tall
//   frame     eyewear for an eye span of 1: lenses centred at x = ±0.5, z = 0, temples back along +y
//   glass     the lenses (eyewear; the fitting tints them) or the watch glass (facing +z)
//   band      headphones: an arch from x = −1 to +1, feet at z = 0, top at z = 1;
//             wrist pieces: a ring of radius 1 around the y axis
//   cup       an ear cup facing −x (the ear) at its origin, outward along +x
//   crown     around its origin with a half width of 1, rising along +z
//   pin       facing −y, standing off the chest toward −y from its origin, about two units across
//   case      a watch case facing +z, sitting on its origin
// Threads: any.

#include "Platform/Scene/Node.h"

#include <QString>
#include <QStringList>
#include <memory>

namespace WearableModels {

// The ids of every piece it makes, sorted.
QStringList ids();
// The parts of the piece `id` under one top node; null for an unknown id.
std::shared_ptr<Platform::Scene::Node> build(const QString& id);

} // namespace WearableModels
