#pragma once

#include <QLatin1String>
#include <QString>

class QLabel;
class QWidget;

// How the interface writes its error and success messages: one colour for
// each, and labels that show server text as written.
namespace varnhold {

inline constexpr QLatin1String errorColor("#c62828");
inline constexpr QLatin1String successColor("#2e7d32");

// Style sheets of a label or line edit whose text is an error or a success.
QString errorStyleSheet();
QString successStyleSheet();

// Server texts and SQL may look like markup; a label must never read them so.
QLabel *plainLabel(QWidget *parent, const char *objectName = nullptr);
// A plain label that wraps its lines. The layouts above such a label ask for
// its size at the same widths again and again, and each answer lays its whole
// text out anew; this one remembers its answers until something they depend
// on changes.
QLabel *wrappedLabel(QWidget *parent, const char *objectName = nullptr);

} // namespace varnhold
