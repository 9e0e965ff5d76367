#pragma once

// QScintilla's headers say "signals" and "slots", which QT_NO_KEYWORDS leaves
// undefined; include them through this header only.
#ifndef signals
#define signals Q_SIGNALS
#define VARNHOLD_QSCI_SIGNALS
#endif
#ifndef slots
#define slots Q_SLOTS
#define VARNHOLD_QSCI_SLOTS
#endif

#include <Qsci/qscilexercustom.h>
#include <Qsci/qsciscintilla.h>
#include <Qsci/qsciscintillabase.h>
#include <Qsci/qscistyle.h>

#ifdef VARNHOLD_QSCI_SIGNALS
#undef signals
#undef VARNHOLD_QSCI_SIGNALS
#endif
#ifdef VARNHOLD_QSCI_SLOTS
#undef slots
#undef VARNHOLD_QSCI_SLOTS
#endif
