/*
 * Samples a figure's field on a grid, joins the sign changes into triangles and then refines that
 * mesh. polygonize builds the Grid on several threads, then walks its near blocks on the calling
 * thread, first placing vertices and then joining them. splitMaterials replaces the −1 materials
 * this leaves and cuts triangles where the material changes. relax reads those materials to learn
 * which vertices must stay, so it belongs after the split. Triangles and materials are parallel
 * lists and have to keep the same length and order.
 */
#include "Mesh.h"

#include <cmath>
#include <thread>
#include <unordered_map>

namespace HumanGen {

using namespace Platform::Scene;

namespace {

// Gives an edge one key whichever way it is walked: (7, 3) and (3, 7) both put 3 in the high 32
// bits and 7 in the low ones. relax takes the two indices back out of the key, so the layout must
// match there. Indices must not be negative.
std::int64_t edgeKey(int a, int b) {
    return (std::int64_t(std::min(a, b)) << 32) | std::int64_t(std::max(a, b));
}

// Values of the field on a regular grid; points far from the surface get the value of their block's
// centre (the right sign, not the right size). The grid is worked in blocks of 4 cells inside
// superblocks of 16: a block far from the surface is filled from its centre, and a block near it
// evaluates only the shapes around it.
class Grid {
public:
    // S has to stay a multiple of B, so that each block lies inside one superblock.
    static constexpr int B = 4, S = 16;

    Grid(const Figure& figure, float cell, int threads)
        : m_cell(cell) {
        // The grid starts two cells below the bounds and ends at least two cells above them: an
        // extent of 4 cells gives 4 + 5 = 9 points, so 8 cells, split 2 + 4 + 2. The margin keeps
        // the surface away from the rim, where polygonize builds no quads.
        const Box b = figure.bounds();
        m_origin = b.low - Float3{2 * cell, 2 * cell, 2 * cell};
        for (int a = 0; a < 3; ++a) {
            m_size[std::size_t(a)] = int(std::ceil((b.high[a] - b.low[a]) / cell)) + 5;
            m_blocks[std::size_t(a)] = (m_size[std::size_t(a)] + B - 1) / B;
        }
        m_values.assign(std::size_t(m_size[0]) * std::size_t(m_size[1]) * std::size_t(m_size[2]), 0);
        m_near.assign(std::size_t(m_blocks[0]) * std::size_t(m_blocks[1]) * std::size_t(m_blocks[2]), false);
        const int sx = (m_size[0] + S - 1) / S, sy = (m_size[1] + S - 1) / S, sz = (m_size[2] + S - 1) / S;
        // Each thread takes every `threads`-th layer of superblocks in z: with 3 threads, the one
        // started with 1 does layers 1, 4, 7. `threads` is the loop's stride, so it must be at
        // least 1.
        auto work = [&](int first) {
            for (int k = first; k < sz; k += threads)
                for (int j = 0; j < sy; ++j)
                    for (int i = 0; i < sx; ++i)
                        superblock(figure, i, j, k);
        };
        std::vector<std::thread> pool;
        for (int t = 1; t < threads; ++t)
            pool.emplace_back(work, t);
        // The calling thread does the first share itself, which is why the pool starts one thread
        // fewer than `threads`.
        work(0);
        for (auto& t : pool)
            t.join();
    }

    Float3 point(int x, int y, int z) const {
        return m_origin + Float3{float(x), float(y), float(z)} * m_cell;
    }
    // x runs fastest, then y, then z. Widening before the multiplication keeps a large grid from
    // overflowing int.
    std::size_t index(int x, int y, int z) const {
        return (std::size_t(z) * std::size_t(m_size[1]) + std::size_t(y)) * std::size_t(m_size[0]) +
               std::size_t(x);
    }
    float at(int x, int y, int z) const { return m_values[index(x, y, z)]; }
    int size(int axis) const { return m_size[std::size_t(axis)]; }
    int blocks(int axis) const { return m_blocks[std::size_t(axis)]; }
    // Whether block (i, j, k) was near the surface (only near blocks can hold it).
    bool near(int i, int j, int k) const {
        return m_near[(std::size_t(k) * std::size_t(m_blocks[1]) + std::size_t(j)) *
                          std::size_t(m_blocks[0]) +
                      std::size_t(i)];
    }

private:
    // The distance beyond which a cube of `cells` cells cannot hold the surface (field slope up to 1.6).
    float reach(int cells) const { return 1.6f * std::sqrt(3.0f) * (float(cells) / 2) * m_cell; }

    Box region(int x, int y, int z, int cells) const {
        Box box;
        box.grow(point(x, y, z));
        box.grow(point(x, y, z) + Float3{1, 1, 1} * (float(cells) * m_cell));
        return box;
    }

    // The last blocks can hang over the grid's end, so each axis is clamped to its size.
    void fill(int x0, int y0, int z0, int cells, float value) {
        for (int z = z0; z < std::min(z0 + cells, m_size[2]); ++z)
            for (int y = y0; y < std::min(y0 + cells, m_size[1]); ++y)
                for (int x = x0; x < std::min(x0 + cells, m_size[0]); ++x)
                    m_values[index(x, y, z)] = value;
    }

    void superblock(const Figure& figure, int i, int j, int k) {
        const int x0 = i * S, y0 = j * S, z0 = k * S;
        const Float3 centre = point(x0, y0, z0) + Float3{1, 1, 1} * (S * m_cell / 2);
        const float d = figure.distance(centre);
        // reach(16) is about 22.2 cells. Beyond it the whole superblock has one sign, so one
        // evaluation stands for up to 4096 points and its blocks keep the initial "not near" flag.
        if (std::abs(d) > reach(S)) {
            fill(x0, y0, z0, S, d);
            return;
        }
        // By the slope bound in reach(), the field at a corner differs from d by at most reach(S);
        // the limit allows twice that on top of |d|. The blocks below query this reduced figure
        // instead of the whole one.
        const Figure around = figure.near(region(x0, y0, z0, S), std::abs(d) + 2 * reach(S));
        for (int z = z0; z < std::min(z0 + S, m_size[2]); z += B)
            for (int y = y0; y < std::min(y0 + S, m_size[1]); y += B)
                for (int x = x0; x < std::min(x0 + S, m_size[0]); x += B) {
                    const float db = around.distance(point(x, y, z) + Float3{1, 1, 1} * (B * m_cell / 2));
                    // reach(4) is about 5.5 cells: a block whose centre reads 6 cells is filled,
                    // one that reads 5 is evaluated point by point.
                    if (std::abs(db) > reach(B)) {
                        fill(x, y, z, B, db);
                        continue;
                    }
                    // This index must follow the same formula as near().
                    m_near[(std::size_t(z / B) * std::size_t(m_blocks[1]) + std::size_t(y / B)) *
                               std::size_t(m_blocks[0]) +
                           std::size_t(x / B)] = true;
                    // Narrowed from `around`, not from `figure`, so each level searches what the
                    // level above has kept.
                    const Figure local = around.near(region(x, y, z, B), std::abs(db) + 2 * reach(B));
                    for (int zz = z; zz < std::min(z + B, m_size[2]); ++zz)
                        for (int yy = y; yy < std::min(y + B, m_size[1]); ++yy)
                            for (int xx = x; xx < std::min(x + B, m_size[0]); ++xx)
                                m_values[index(xx, yy, zz)] = local.distance(point(xx, yy, zz));
                }
    }

    float m_cell;
    Float3 m_origin;
    std::array<int, 3> m_size{};
    std::array<int, 3> m_blocks{};
    std::vector<float> m_values;
    std::vector<bool> m_near; // written by one thread per superblock: blocks never share a superblock
};

} // namespace

// New indices follow the order in which the triangles first use each vertex: {5, 2, 7}, {2, 7, 9}
// becomes {0, 1, 2}, {1, 2, 3}. A vertex that no triangle uses keeps −1 in `remap` and is dropped.
// Triangles keep their order, so `materials` still matches.
void Mesh::compact() {
    std::vector<int> remap(positions.size(), -1);
    std::vector<Float3> kept;
    for (auto& t : triangles)
        for (int& v : t) {
            if (remap[std::size_t(v)] < 0) {
                remap[std::size_t(v)] = int(kept.size());
                kept.push_back(positions[std::size_t(v)]);
            }
            v = remap[std::size_t(v)];
        }
    positions = std::move(kept);
}

// The first pass makes one vertex for each mixed-sign cell and records it in vertexOf; the second
// looks these up to build quads, so it can't run earlier. Vertices stay at the mean of their
// crossings here, without a projection onto the surface.
Mesh polygonize(const Figure& figure, float cell, int threads) {
    const Grid grid(figure, cell, threads);
    Mesh mesh;
    const int nx = grid.size(0), ny = grid.size(1), nz = grid.size(2);
    auto cellKey = [&](int x, int y, int z) { return (std::int64_t(z) * ny + y) * std::int64_t(nx) + x; };
    // One vertex per cell that the surface crosses: the mean of its edges' crossings.
    std::unordered_map<std::int64_t, int> vertexOf;
    // The bits of a corner's number are its offsets (bit 0 is x, bit 1 y, bit 2 z), so corner 5 is
    // {1, 0, 1}. The edges come as four along x, four along y and four along z.
    static const int corner[8][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0},
                                     {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
    static const int edge[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                    {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    // Cells and edges are visited block by block, near blocks only.
    auto eachPoint = [&](int low, auto&& visit) {
        for (int k = 0; k < grid.blocks(2); ++k)
            for (int j = 0; j < grid.blocks(1); ++j)
                for (int i = 0; i < grid.blocks(0); ++i) {
                    if (!grid.near(i, j, k))
                        continue;
                    // The bounds stop one short of the last point because both visitors read the
                    // point at +1. The second pass starts at 1 because it also looks at cells at
                    // −1.
                    for (int z = std::max(k * Grid::B, low); z < std::min((k + 1) * Grid::B, nz - 1); ++z)
                        for (int y = std::max(j * Grid::B, low); y < std::min((j + 1) * Grid::B, ny - 1); ++y)
                            for (int x = std::max(i * Grid::B, low); x < std::min((i + 1) * Grid::B, nx - 1);
                                 ++x)
                                visit(x, y, z);
                }
    };
    eachPoint(0, [&](int x, int y, int z) {
        float d[8];
        int inside = 0;
        for (int c = 0; c < 8; ++c) {
            d[c] = grid.at(x + corner[c][0], y + corner[c][1], z + corner[c][2]);
            // A value of exactly 0 counts as outside. The edge tests below use the same `< 0`, and
            // they must agree, or a crossed edge could border a cell without a vertex.
            inside += d[c] < 0;
        }
        if (inside == 0 || inside == 8)
            return;
        Float3 sum;
        int crossings = 0;
        for (const auto& e : edge) {
            const float a = d[e[0]], b = d[e[1]];
            if ((a < 0) == (b < 0))
                continue;
            // Linear interpolation to the zero: a = −1 and b = 3 give t = −1 / −4 = 0.25. The
            // signs differ, so a − b can't be 0.
            const float t = a / (a - b);
            const Float3 pa = grid.point(x + corner[e[0]][0], y + corner[e[0]][1], z + corner[e[0]][2]);
            const Float3 pb = grid.point(x + corner[e[1]][0], y + corner[e[1]][1], z + corner[e[1]][2]);
            sum += pa + (pb - pa) * t;
            ++crossings;
        }
        vertexOf[cellKey(x, y, z)] = int(mesh.positions.size());
        // A cell with both signs has at least one crossed edge, so the divisor isn't 0.
        mesh.positions.push_back(sum / float(crossings));
    });
    // One quad per grid edge the surface crosses, joining the four cells around it.
    auto addQuad = [&](std::array<int, 4> q) {
        const Float3 &p0 = mesh.positions[std::size_t(q[0])], &p1 = mesh.positions[std::size_t(q[1])],
                     &p2 = mesh.positions[std::size_t(q[2])], &p3 = mesh.positions[std::size_t(q[3])];
        // Cuts the quad along its shorter diagonal, which avoids slivers; a tie takes 0–2. Both
        // branches keep the winding of q.
        if (length(p0 - p2) <= length(p1 - p3)) {
            mesh.triangles.push_back({q[0], q[1], q[2]});
            mesh.triangles.push_back({q[0], q[2], q[3]});
        } else {
            mesh.triangles.push_back({q[0], q[1], q[3]});
            mesh.triangles.push_back({q[1], q[2], q[3]});
        }
    };
    // Looks at the three edges that leave this point in the + directions, so each grid edge is
    // handled once, from its lower end.
    eachPoint(1, [&](int x, int y, int z) {
        const int here[3] = {x, y, z};
        const float d0 = grid.at(x, y, z);
        for (int axis = 0; axis < 3; ++axis) {
            int next[3] = {x, y, z};
            ++next[axis];
            const float d1 = grid.at(next[0], next[1], next[2]);
            if ((d0 < 0) == (d1 < 0))
                continue;
            // u and w follow `axis` cyclically, so the offsets below go counter-clockwise seen
            // from +axis. For axis 0 at (5, 5, 5) the cells are (5, 4, 4), (5, 5, 4), (5, 5, 5)
            // and (5, 4, 5).
            const int u = (axis + 1) % 3, w = (axis + 2) % 3;
            std::array<int, 4> q{};
            const int offsets[4][2] = {{-1, -1}, {0, -1}, {0, 0}, {-1, 0}};
            bool complete = true;
            for (int k = 0; k < 4; ++k) {
                int c[3] = {here[0], here[1], here[2]};
                c[u] += offsets[k][0];
                c[w] += offsets[k][1];
                // Uses find, since operator[] would insert vertex 0 for a cell that has none. Such
                // a cell lies in a block that was not near, and the quad is then left out.
                const auto it = vertexOf.find(cellKey(c[0], c[1], c[2]));
                if (it == vertexOf.end()) {
                    complete = false;
                    break;
                }
                q[std::size_t(k)] = it->second;
            }
            if (!complete)
                continue;
            if (d0 >= 0)
                std::swap(q[1], q[3]); // inside lies toward +axis: face the other way
            addQuad(q);
        }
    });
    mesh.materials.assign(mesh.triangles.size(), -1);
    return mesh;
}

// Labels the original vertices, then rebuilds the triangle list. New vertices are appended, so old
// indices stay valid; they have no label and need none, because the loop reads just the original
// triangles.
void splitMaterials(Mesh& mesh, const Figure& figure, const Classifier& classify) {
    std::vector<int> label(mesh.positions.size());
    for (std::size_t v = 0; v < mesh.positions.size(); ++v)
        label[v] = classify(mesh.positions[v]);
    std::unordered_map<std::int64_t, int> splitOf;
    // The point where the material changes along edge a → b, on the surface; made once per edge.
    auto split = [&](int a, int b) {
        const std::int64_t key = edgeKey(a, b);
        if (const auto it = splitOf.find(key); it != splitOf.end())
            return it->second;
        // Bisecting from the lower index makes the result independent of which triangle asks
        // first.
        const int lowEnd = std::min(a, b), highEnd = std::max(a, b);
        Float3 lo = mesh.positions[std::size_t(lowEnd)], hi = mesh.positions[std::size_t(highEnd)];
        const int from = label[std::size_t(lowEnd)];
        const float span = length(hi - lo);
        // `lo` keeps the material `from` and `hi` a different one. Twelve halvings narrow the edge
        // to 1/4096 of its length, so 8 mm becomes about 0.002 mm.
        for (int i = 0; i < 12; ++i) {
            const Float3 mid = (lo + hi) * 0.5f;
            (classify(mid) == from ? lo : hi) = mid;
        }
        const int v = int(mesh.positions.size());
        mesh.positions.push_back(figure.project((lo + hi) * 0.5f, 0.5f * span));
        splitOf[key] = v;
        return v;
    };
    std::vector<std::array<int, 3>> triangles;
    std::vector<int> materials;
    const std::size_t count = mesh.triangles.size();
    for (std::size_t t = 0; t < count; ++t) {
        const std::array<int, 3> tri = mesh.triangles[t];
        const int m0 = label[std::size_t(tri[0])], m1 = label[std::size_t(tri[1])],
                  m2 = label[std::size_t(tri[2])];
        if (m0 == m1 && m1 == m2) {
            triangles.push_back(tri);
            materials.push_back(m0);
            continue;
        }
        // With three different materials there is no lone corner to cut off, so the triangle stays
        // whole and takes the material at its centroid.
        if (m0 != m1 && m1 != m2 && m0 != m2) {
            const Float3 c = (mesh.positions[std::size_t(tri[0])] + mesh.positions[std::size_t(tri[1])] +
                              mesh.positions[std::size_t(tri[2])]) /
                             3.0f;
            triangles.push_back(tri);
            materials.push_back(classify(c));
            continue;
        }
        // Rotate so that corner 0 is the one on its own.
        int lone = m1 == m2 ? 0 : (m0 == m2 ? 1 : 2);
        // With labels 3, 3, 8 the lone corner is 2, so a = tri[2], b = tri[0] and c = tri[1].
        // Going round cyclically keeps the winding: the tip at a gets 8 and the two triangles of
        // the remaining quad get 3.
        const int a = tri[std::size_t(lone)], b = tri[std::size_t((lone + 1) % 3)],
                  c = tri[std::size_t((lone + 2) % 3)];
        const int pab = split(a, b), pac = split(a, c);
        const int ma = label[std::size_t(a)], mb = label[std::size_t(b)];
        triangles.push_back({a, pab, pac});
        materials.push_back(ma);
        triangles.push_back({pab, b, c});
        materials.push_back(mb);
        triangles.push_back({pab, c, pac});
        materials.push_back(mb);
    }
    mesh.triangles = std::move(triangles);
    mesh.materials = std::move(materials);
}

// Finds the vertices that must stay, then smooths the others pass by pass.
void relax(Mesh& mesh, const Figure& figure, int passes) {
    const std::size_t n = mesh.positions.size();
    std::vector<std::vector<int>> around(n);
    std::vector<int> firstMaterial(n, -1);
    std::vector<bool> fixed(n, false);
    std::unordered_map<std::int64_t, int> edgeUse;
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
        const auto& tri = mesh.triangles[t];
        for (int k = 0; k < 3; ++k) {
            const int a = tri[std::size_t(k)], b = tri[std::size_t((k + 1) % 3)];
            // Stores one direction per triangle edge. Between two consistently wound triangles an
            // edge is walked once each way, so each neighbour counts once in the mean.
            around[std::size_t(a)].push_back(b);
            ++edgeUse[edgeKey(a, b)];
            int& m = firstMaterial[std::size_t(a)];
            // −1 means no material seen yet, so a mesh whose triangles are all still −1 fixes no
            // vertex here.
            if (m < 0)
                m = mesh.materials[t];
            else if (m != mesh.materials[t])
                fixed[std::size_t(a)] = true;
        }
    }
    // One use marks an open border and three or more a branching edge; both ends are then fixed.
    // The map's order doesn't matter, as flags are only set.
    for (const auto& [key, uses] : edgeUse)
        if (uses != 2) {
            fixed[std::size_t(key >> 32)] = true;
            fixed[std::size_t(key & 0xffffffff)] = true;
        }
    for (int pass = 0; pass < passes; ++pass) {
        // Each pass reads a copy of the old positions, so the result doesn't depend on the order
        // of the vertices.
        const std::vector<Float3> was = mesh.positions;
        const std::vector<Float3> normal = normals(mesh);
        for (std::size_t v = 0; v < n; ++v) {
            if (fixed[v] || around[v].empty())
                continue;
            Float3 centre;
            for (int w : around[v])
                centre += was[std::size_t(w)];
            centre = centre / float(around[v].size());
            Float3 step = (centre - was[v]) * 0.5f;
            // Removes the part of the step along the normal, which would shrink rounded shapes:
            // with normal (0, 0, 1), (0.2, 0, 0.1) becomes (0.2, 0, 0).
            step -= normal[v] * dot(step, normal[v]);
            mesh.positions[v] = figure.project(was[v] + step, 0.001f);
        }
    }
}

std::vector<Float3> normals(const Mesh& mesh) {
    std::vector<Float3> n(mesh.positions.size());
    for (const auto& t : mesh.triangles) {
        const Float3 &a = mesh.positions[std::size_t(t[0])], &b = mesh.positions[std::size_t(t[1])],
                     &c = mesh.positions[std::size_t(t[2])];
        // The cross product is left unnormalized: its length is twice the triangle's area, which
        // gives the weighting, and a degenerate triangle adds nothing.
        const Float3 face = cross(b - a, c - a);
        for (int v : t)
            n[std::size_t(v)] += face;
    }
    // Twins are summed before normalizing, so the side with more area counts for more.
    for (const auto& [a, b] : mesh.twins)
        n[std::size_t(a)] = n[std::size_t(b)] = n[std::size_t(a)] + n[std::size_t(b)];
    // A zero sum, as for an unused vertex, gets a fixed direction instead of a division by zero.
    for (Float3& v : n)
        v = length(v) > 0 ? normalize(v) : Float3{0, 0, 1};
    return n;
}

} // namespace HumanGen
