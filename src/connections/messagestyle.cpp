/*
 * Builds the labels and style sheets for messages, with labels fixed to plain text. The wrapping
 * label remembers its size hints and its height per width: each size query first compares the
 * label's present properties with those the answers were computed from, and drops the answers on a
 * difference. Style, font and similar events force the same, for changes that comparison cannot
 * see.
 */
#include "connections/messagestyle.h"

#include <QEvent>
#include <QFont>
#include <QHash>
#include <QLabel>
#include <QMargins>

#include <optional>

namespace varnhold {

namespace {

class WrappedLabel : public QLabel
{
public:
    using QLabel::QLabel;

    QSize sizeHint() const override
    {
        refresh();
        if (!m_sizeHint)
            m_sizeHint = QLabel::sizeHint();
        return *m_sizeHint;
    }

    QSize minimumSizeHint() const override
    {
        refresh();
        if (!m_minimumSizeHint)
            m_minimumSizeHint = QLabel::minimumSizeHint();
        return *m_minimumSizeHint;
    }

    // Heights are kept per width, since a layout may try several widths before settling on one.
    int heightForWidth(int width) const override
    {
        refresh();
        const auto known = m_heights.constFind(width);
        if (known != m_heights.constEnd())
            return known.value();
        const int height = QLabel::heightForWidth(width);
        m_heights.insert(width, height);
        return height;
    }

protected:
    bool event(QEvent *event) override
    {
        // What a style sheet of a parent or the style itself changes.
        switch (event->type()) {
        case QEvent::StyleChange:
        case QEvent::FontChange:
        case QEvent::ContentsRectChange:
        case QEvent::LayoutDirectionChange:
            // A parent's style sheet can alter the result while the label's own properties still
            // compare equal. Clearing the snapshot makes the next query start afresh, and doing so
            // before QLabel handles the event covers queries made during it.
            m_inputs.reset();
            break;
        default:
            break;
        }
        return QLabel::event(event);
    }

private:
    // Everything the label's sizes are computed from.
    struct Inputs
    {
        QString text;
        QFont font;
        QString styleSheet;
        QMargins contentsMargins;
        int margin = 0;
        int indent = 0;
        int frameWidth = 0;
        int alignment = 0;
        int textFormat = 0;
        int interaction = 0;
        bool wordWrap = false;
        const QStyle *style = nullptr;

        // Compares every member, the style by its address. A further property that affects the
        // size has to be added both here and in refresh().
        bool operator==(const Inputs &) const = default;
    };

    // Has to run before a remembered size is read. It is const like the size queries that call it,
    // hence the mutable members.
    void refresh() const
    {
        Inputs now { text(),       font(),           styleSheet(), contentsMargins(),           margin(),   indent(),
                     frameWidth(), int(alignment()), textFormat(), int(textInteractionFlags()), wordWrap(), style() };
        if (m_inputs && *m_inputs == now)
            return;
        m_inputs = std::move(now);
        m_sizeHint.reset();
        m_minimumSizeHint.reset();
        m_heights.clear();
    }

    mutable std::optional<Inputs> m_inputs;
    mutable std::optional<QSize> m_sizeHint;
    mutable std::optional<QSize> m_minimumSizeHint;
    mutable QHash<int, int> m_heights;
};

void setUp(QLabel *label, const char *objectName)
{
    if (objectName)
        label->setObjectName(QLatin1String(objectName));
    label->setTextFormat(Qt::PlainText);
}

} // namespace

QString errorStyleSheet()
{
    return QLatin1String("color: %1;").arg(errorColor);
}

QString successStyleSheet()
{
    return QLatin1String("color: %1;").arg(successColor);
}

QLabel *plainLabel(QWidget *parent, const char *objectName)
{
    auto *label = new QLabel(parent);
    setUp(label, objectName);
    return label;
}

QLabel *wrappedLabel(QWidget *parent, const char *objectName)
{
    auto *label = new WrappedLabel(parent);
    setUp(label, objectName);
    label->setWordWrap(true);
    return label;
}

} // namespace varnhold
