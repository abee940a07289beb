#pragma once
// Wearing: what a character carries besides its own model. `fit` builds an outfit: the wearables asked
// for, looked up in the catalogue (one per slot, a later id of a slot replacing an earlier one), fitted
// to the character's body mesh and, for a wrist piece, put on the forearm cut from that mesh. `burst`
// makes the celebration: a short burst of glittering stars in the character's aura colour at its work
// screen.
//
// Model space as in Wearable.h. Building an outfit only reads the model's geometry and makes new nodes
// that belong to no scene; putting it on (the character's dress) only moves nodes.
// Threads: fit on any thread (the outfit's worker thread); burst on the thread that owns the scene.

#include "Platform/Scene/Node.h"
#include "PlimMac/Character/HumanFace.h"
#include "PlimMac/Character/Wearable.h"

#include <QImage>
#include <QStringList>
#include <memory>
#include <span>
#include <vector>

namespace Wearing {

using Float3 = Platform::Scene::Float3;
using NodePtr = std::shared_ptr<Platform::Scene::Node>;

// What the fitting takes from the character's face map.
struct Face {
    float centreX = 0; // faceX, 0 when absent
    std::vector<Wearable::Eye> eyes;
    float neckLow = 0;
    float neckHigh = 0;
    float chin = 0; // the mouth's chin

    static Face from(const HumanFace::Map& map);
};

// The fitted items of one outfit, in model space.
struct Fitted {
    std::vector<NodePtr> body; // the neck piece and the lapel pin
    std::vector<NodePtr> head; // the head piece and the eyewear
    Float3 pivot;              // the head items' pivot: the neck's centre, about which they turn
    NodePtr arm;               // head-and-shoulders view: the forearm piece carrying the watch
    NodePtr watch;             // whole-body view: the watch placed in the forearm's space
};

// A detached copy of the geometry under `model` as it stands now, for fitting later on another thread:
// one child per node with a geometry (in the order `enumerate` visits them), carrying that geometry
// (shared: a geometry's sources and elements never change once built) at its place in `model`'s space.
// The copy's root has no transform.
NodePtr restCopy(const Platform::Scene::Node& model);

// Fits the wearables `ids` to `model`. `leaveOut`: nodes under the model whose geometry is no part of
// the body (the holders of the items worn now), so a new outfit is measured on the body alone.
// `showsWrist`: the character may wear a wrist piece; `wholeBody`: the character has a body rig (the
// watch then rides on the forearm bone instead of a cut forearm).
Fitted fit(const Platform::Scene::Node& model, const Face& face, const QStringList& ids, bool showsWrist,
           bool wholeBody, std::span<const Platform::Scene::Node* const> leaveOut = {});

// A new node at the work screen (centre `screenCentre`, width `screenWidth`) carrying one burst of
// glittering particles in `colour`; the sizes are tuned for a work screen 0.34 wide and scale with it.
// The caller adds it to the scene's root and removes it after kBurstSeconds.
NodePtr burst(Float3 screenCentre, float screenWidth, Platform::Scene::Color colour);
inline constexpr double kBurstSeconds = 2.5;

// The particles' sprite: a white four-pointed star on a transparent 64 × 64 image.
QImage starImage();

} // namespace Wearing
