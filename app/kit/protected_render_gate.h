#pragma once

#include <cstdint>

namespace corvalix::app {

// Fences protected work of one screen: a result noted under generation g is applied only while the
// gate is active and still at g. The generation only grows.
class ProtectedRenderGate {
public:
    using Generation = std::uint64_t;

    Generation begin() { return ++m_generation; }
    void invalidate() { ++m_generation; }
    void setActive(bool value) {
        m_active = value;
        if (!value) ++m_generation;
    }

    bool active() const { return m_active; }
    Generation generation() const { return m_generation; }
    bool admits(Generation g) const { return m_active && m_generation == g; }

private:
    bool m_active = true;
    Generation m_generation = 0;
};

}  // namespace corvalix::app
