#pragma once

#include <QColor>
#include <QPalette>

namespace varnhold::test {

// A dark desktop theme: the diagram must follow it on screen and in exports.
inline QPalette darkPalette()
{
    QPalette p;
    for (const QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        p.setColor(group, QPalette::Base, QColor(30, 30, 30));
        p.setColor(group, QPalette::Text, QColor(230, 230, 230));
        p.setColor(group, QPalette::Window, QColor(50, 50, 50));
        p.setColor(group, QPalette::Highlight, QColor(200, 120, 40));
    }
    return p;
}

} // namespace varnhold::test
