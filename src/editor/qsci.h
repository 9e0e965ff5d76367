#pragma once

// QScintilla's headers use the plain signals/slots words, which this project
// switches off; they get the macro spellings for the length of the includes.
#define signals Q_SIGNALS
#define slots Q_SLOTS
#include <Qsci/qscilexercustom.h>
#include <Qsci/qsciscintilla.h>
#include <Qsci/qsciscintillabase.h>
#undef signals
#undef slots
