#pragma once

#include <QtGlobal>

#include <array>
#include <string_view>

// The byte classes of SQL text: one table for the tokenizer, the script
// splitter, the variable reader, the body tokenizer and completion, so that
// they agree on what an identifier, a blank or a digit is. A reader whose rule
// differs on purpose says so where it reads the table.
namespace varnhold::sql {

enum ByteClass : quint8 {
    Blank = 1, // space, tab, LF, VT, FF, CR
    WordStart = 2, // ASCII letter, '_', 0x80 and above: multibyte UTF-8 sequences are letters
    WordByte = 4, // WordStart, digits and '$': what goes on an unquoted identifier
    Digit = 8,
    OperatorByte = 16, // the bytes operators are made of
    TagByte = 32, // WordStart and digits, without '$': a dollar tag's bytes and a psql variable name's
};

constexpr std::array<quint8, 256> makeByteClasses()
{
    std::array<quint8, 256> t {};
    for (int c = 0x09; c <= 0x0D; ++c)
        t[c] |= Blank;
    t[' '] |= Blank;
    for (int c = 0; c < 256; ++c) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
        const bool digit = c >= '0' && c <= '9';
        if (letter)
            t[c] |= WordStart | WordByte | TagByte;
        if (digit)
            t[c] |= Digit | WordByte | TagByte;
    }
    t['$'] |= WordByte;
    for (const char c : std::string_view("+-*/<>=~!@#%^&|`?"))
        t[quint8(c)] |= OperatorByte;
    return t;
}

inline constexpr std::array<quint8, 256> byteClasses = makeByteClasses();

// One table look-up, on the hot path of every scanner.
inline bool isByteOf(char c, quint8 classes)
{
    return byteClasses[quint8(c)] & classes;
}

inline bool isLineBreak(char c)
{
    return c == '\r' || c == '\n';
}

} // namespace varnhold::sql
