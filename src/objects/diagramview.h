#pragma once

#include "objects/diagram.h"
#include "objects/erdlayout.h"

#include <QColor>
#include <QGraphicsItem>
#include <QGraphicsView>
#include <QHash>
#include <QSizeF>

class QGraphicsScene;

namespace varnhold {

// The opaque colour a × (1 − t) + b × t.
QColor mixColors(const QColor &a, const QColor &b, double t);

// One table box: its name, its key columns and a count of the rest. Movable;
// the relations follow it.
class ErdTableItem : public QGraphicsItem
{
public:
    enum { Type = UserType + 1 };

    ErdTableItem(const catalog::Diagram::Table &table, const erd::LayoutOptions &options, bool focus);

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;
    int type() const override { return Type; }

    const catalog::Diagram::Table &table() const { return m_table; }
    const erd::LayoutOptions &options() const { return m_options; }
    bool isFocus() const { return m_focus; }
    QSizeF size() const { return m_size; }
    // The box in scene coordinates.
    QRectF sceneBox() const { return QRectF(pos(), m_size); }
    // The key columns drawn in the box: the first maxColumns, or all.
    int shownColumns() const;
    QString toolTipText() const;
    // For a picture file the box is painted uncached and whole at any size;
    // on screen it is cached in device pixels and leaves out what would be
    // too small to see.
    void setPictureMode(bool picture);

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant &value) override;

private:
    catalog::Diagram::Table m_table;
    erd::LayoutOptions m_options;
    bool m_focus;
    QSizeF m_size;
    bool m_picture = false;
};

// The entity-relationship diagram of an object page: table boxes, relation
// lines with crow's-foot ends and schema frames, placed by the layouts, fitted
// to the window until the user zooms or drags.
class ErdView : public QGraphicsView
{
    Q_OBJECT

public:
    explicit ErdView(QWidget *parent = nullptr);

    void setDiagram(const catalog::Diagram &diagram);
    void clear();
    void zoomBy(double factor);
    void fitToWindow();
    void actualSize();

    // Saving, in diagramexport.cpp.
    QStringList fileFilters() const;
    bool saveTo(const QString &path, QString *error);
    // Paints the diagram in the fixed light colours into any paint device.
    void render(QPainter *painter, const QRectF &target);

    const catalog::Diagram &diagram() const { return m_diagram; }
    ErdTableItem *tableItem(uint oid) const { return m_tableItems.value(oid); }
    // Set once the user zoomed, dragged or chose a size; cleared by a rebuild.
    bool isUserArranged() const { return m_userArranged; }

Q_SIGNALS:
    void tableActivated(uint oid);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void rebuild();
    void fitScene();
    QRectF focusRect() const;
    // What a picture file shows: every item with a margin.
    QRectF exportSource() const;
    void setScale(double scale);

    QGraphicsScene *m_scene = nullptr;
    catalog::Diagram m_diagram;
    QHash<uint, ErdTableItem *> m_tableItems;
    bool m_userArranged = false;
};

} // namespace varnhold
